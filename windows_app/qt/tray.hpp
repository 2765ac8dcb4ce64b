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
#include <vector>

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
    // notice about the main window: what a later start does. `leave_background` is
    // what a show request does besides showing: every item of the menu runs it first,
    // so that no action taken from the icon ends the program behind the player's back.
    // `available` is whether the desktop has a notification area. The icon appears
    // with show_icon().
    Tray(QWidget* root, const MainWindow& window, const ObservableText& status, SyncControl& sync,
         std::function<void()> show, std::function<void()> leave_background, bool available);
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
    void sync_stopped(const QString& status);
    void hidden_by_close();

  signals:
    // A notice has been handed to the notification area.
    void notice_shown(const QString& title, const QString& body);

  private:
    void notify(NoticeText text, QSystemTrayIcon::MessageIcon kind, QObject* about,
                std::function<void()> forward);
    // A click on a notice. The toolkit does not say which notice was clicked (one signal
    // for them all, and a notification centre keeps older ones): every window that the
    // notices since the last click were about comes forward, once each, the newest
    // notice's last, so that the one the player clicked is among them.
    void notice_clicked();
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
    // What a click on a notice brings forward: the notices shown since the last click,
    // oldest first, each with the window it is about (nullptr: the main window).
    struct Target {
        const QObject* about;  // compared only, never followed
        std::function<void()> forward;
    };
    std::vector<Target> targets_;
};

}  // namespace korvalt::desktop
