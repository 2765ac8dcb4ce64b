// The program in the notification area: the shield in the state of the
// synchronisation, the status line as its tooltip, a click that shows the main window
// as a later start does, a menu that works the main window's buttons, and notices of
// what happens while the windows are out of sight (notices.hpp says which and when).
// Where the desktop has no notification area, none of it is shown.
#pragma once

#include <QAction>
#include <QIcon>
#include <QMenu>
#include <QObject>
#include <QPointer>
#include <QSystemTrayIcon>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "windows_app/logic/notices.hpp"
#include "windows_app/qt/main_window.hpp"
#include "windows_app/qt/observable.hpp"
#include "windows_app/qt/sync_control.hpp"

namespace korvalt::desktop {

// The state of `window` as the player sees it (absent: hidden).
WindowState window_state(const QWidget* window);

class Tray : public QObject {
    Q_OBJECT
  public:
    // `show` answers a click on the icon, « Afficher Korvalt Sync » and a click on a
    // notice about the main window: what a later start does. `available` is whether
    // the desktop has a notification area. The icon appears with show_icon().
    Tray(QWidget* root, const MainWindow& window, const ObservableText& status, SyncControl& sync,
         std::function<void()> show, bool available);
    ~Tray() override;

    void show_icon();
    // The program is quitting: the icon goes at once.
    void hide_icon();

    // The icon, while it is in the notification area.
    QSystemTrayIcon* icon() const { return shown_ ? icon_ : nullptr; }
    QMenu* menu() const { return menu_.get(); }
    // The state the icon shows.
    SyncState icon_state() const { return state_; }
    // The menu's items as the main window's buttons are now.
    void refresh_menu();

    // What happened; each shows its notice when the rules let it. `forward` brings the
    // window of the notice forward when the notice is clicked.
    void challenge(QWidget* ranked, const QString& code, const QString& challenger,
                   std::function<void()> forward);
    void update_found(const QString& version);
    void sync_stopped(const QString& status, bool background);
    void hidden_by_close();

  signals:
    // A notice has been handed to the notification area.
    void notice_shown(const QString& title, const QString& body);

  private:
    void notify(NoticeText text, QSystemTrayIcon::MessageIcon kind, std::function<void()> forward);
    void show_state();

    QPointer<QWidget> root_;
    const MainWindow& window_;
    std::function<void()> show_;
    bool available_;
    bool shown_ = false;
    QSystemTrayIcon* icon_;  // a child of this object
    std::unique_ptr<QMenu> menu_;
    QAction* show_action_;
    QAction* connect_action_;
    QAction* ranked_action_;
    QAction* quit_action_;
    std::map<SyncState, QIcon> icons_;
    SyncState state_ = SyncState::idle;
    NoticeRules rules_;
    unsigned stops_ = 0;  // the sync workers that ended on a failure
    // What a click on the last notice brings forward.
    std::function<void()> forward_;
};

}  // namespace korvalt::desktop
