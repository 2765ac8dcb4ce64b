// The program in the notification area, as a small object of the desktop: the shield
// in the state of the synchronisation, the status line as its tooltip, a menu of the
// program's commands, and notices of what happens while the windows are out of sight
// (notices.hpp says which and when; notification_centre.hpp where they go). It knows
// no window: it is told what to show, and says through its signals what the player
// asked for. Where the desktop has no notification area, none of it is shown.
#pragma once

#include <QIcon>
#include <QMenu>
#include <QObject>
#include <QSystemTrayIcon>
#include <map>
#include <memory>

#include "windows_app/logic/notices.hpp"
#include "windows_app/logic/sync_controller.hpp"
#include "windows_app/qt/commands.hpp"
#include "windows_app/qt/notification_centre.hpp"

namespace korvalt::desktop {

// The state of `window` as the player sees it (absent: hidden).
WindowState window_state(const QWidget* window);

class Tray : public QObject {
    Q_OBJECT
  public:
    // The menu offers `commands`: « Afficher Korvalt Sync », then the connect command,
    // « Classé », « Rapport de diagnostic… » and « Quitter ». `available` is whether the desktop
    // has a notification area, `notice_bus` where its notification service is
    // (notification_centre.hpp; empty: the session bus). The icon appears with show_icon().
    Tray(const Commands& commands, bool available, const QString& notice_bus = {});
    ~Tray() override;

    void show_icon();
    // The program is quitting: the icon goes at once.
    void hide_icon();

    // The icon, while it is in the notification area.
    QSystemTrayIcon* icon() const { return shown_ ? icon_ : nullptr; }
    QMenu* menu() const { return menu_.get(); }
    // The state the icon shows.
    SyncState icon_state() const { return state_; }

    void show_state(SyncState state);
    // The tooltip: the status line.
    void show_status(const QString& status);

    // What happened; each shows its notice when the rules let it, from the state of the
    // window it is about.
    void challenge(WindowState ranked, const QString& code, const QString& challenger);
    void update_found(WindowState main, const QString& version);
    void sync_stopped(WindowState main, const QString& status);
    void hidden_by_close(WindowState main);
    // The last run crashed; true when the notice was shown.
    bool crashed(WindowState main);

  signals:
    // A click or a double click on the icon, or a click on a notice about the main
    // window: what a later start does.
    void show_requested();
    // A click on a notice about a challenge: the ranked window comes forward.
    void ranked_requested();
    // A click on the notice of a crash: the diagnostics report.
    void report_requested();
    // A notice has been handed to the notification area.
    void notice_shown(const QString& title, const QString& body);

  private:
    void notify(NoticeText text, NotificationCentre::Kind kind, NoticeTarget about);
    // A click on notice `id` (absent: the desktop does not say which): its window comes
    // forward, or those of every notice since the last click (NoticeTargets).
    void notice_clicked(std::optional<std::uint32_t> id);

    bool available_;
    bool shown_ = false;
    QSystemTrayIcon* icon_;  // a child of this object
    std::unique_ptr<QMenu> menu_;
    std::map<SyncState, QIcon> icons_;
    SyncState state_ = SyncState::idle;
    std::unique_ptr<NotificationCentre> centre_;  // shows through icon_
    NoticeRules rules_;
    unsigned stops_ = 0;     // the sync workers that ended on a failure
    NoticeTargets targets_;  // what a click on a notice brings forward
};

}  // namespace korvalt::desktop
