#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>

#include "platform/instance.hpp"
#include "windows_app/logic/events.hpp"
#include "windows_app/qt/commands.hpp"
#include "windows_app/qt/diagnostics_dialog.hpp"
#include "windows_app/qt/environment.hpp"
#include "windows_app/qt/event_pump.hpp"
#include "windows_app/qt/images.hpp"
#include "windows_app/qt/logon_option.hpp"
#include "windows_app/qt/main_window.hpp"
#include "windows_app/qt/observable.hpp"
#include "windows_app/qt/ranked_window.hpp"
#include "windows_app/qt/sync_control.hpp"
#include "windows_app/qt/tray.hpp"
#include "windows_app/qt/update_flow.hpp"

namespace korvalt::desktop {

// The main window's controller: it owns the window's values, the program's commands,
// the event queue, the stop signal and the event pump, composes the sync control, the
// logon option, the update flow and the notification-area icon, and answers the keys,
// the show requests of later starts (and of the icon), closing and quitting.
class App : public QObject {
    Q_OBJECT
  public:
    // Lays out `root`, which the caller shows unless `background` (it stays hidden).
    // Starts synchronising when a save is known; in background mode without one, quits.
    App(QWidget* root, platform::Instance& instance, bool background, Environment environment);
    ~App() override;

    ObservableText status;
    ObservableText location;
    ObservableBool startup;
    ObservableText update_status;

    const MainWindow& window() const { return window_; }
    const Commands& commands() const { return commands_; }
    const Images& images() const { return images_; }
    QWidget* root() const { return root_; }
    bool background() const { return background_; }
    // Whether quit() has run: the main window is gone or about to go.
    bool has_quit() const { return quit_; }
    SyncControl& sync_control() { return *sync_; }
    LogonOption& logon_option() { return *logon_; }
    UpdateFlow& update_flow() { return *update_; }
    Tray& tray() { return *tray_; }
    const std::filesystem::path& wow() const { return sync_->wow(); }
    const std::optional<std::filesystem::path>& save() const { return sync_->save(); }
    bool syncing() const { return sync_->syncing(); }
    // The ranked window opened last, while it exists.
    RankedWindow* ranked() const { return ranked_; }

    // The F6 read-out of the status line and the update status line.
    void read_status();
    // One pass of the event pump.
    void refresh() {
        if (pump_) pump_->pass();
    }
    // The window frame's close button.
    void close_window();
    // Sets the stop signal and destroys the main window, which ends the event loop;
    // `cause` says why in the journal.
    void quit(const char* cause = "demandé par le joueur");
    // « Rapport de diagnostic… »: the report's dialog, in front (one at a time).
    void open_report();
    // The report's dialog while it is open.
    DiagnosticsDialog* report_dialog() const { return report_; }

  private:
    // "Classé": brings the ranked window forward, or opens one with this save's
    // device token (never a new one).
    void open_ranked();

    // The sync worker has ended and the sync control is idle again; true ends the
    // pump's pass.
    bool sync_ended();
    // Before each pass of the pump: the show request of a later start.
    bool before_pass();
    // What a show request does: the window comes forward and background mode ends.
    void answer_show_request();
    void open_guide();
    void show_window();
    // Once per crash, at the start that follows it: the player is told, and offered the
    // report (a notice when started at logon).
    void tell_of_crashes();
    bool eventFilter(QObject* watched, QEvent* event) override;

    QPointer<QWidget> root_;
    platform::Instance& instance_;
    bool background_;
    std::shared_ptr<EventQueue> events_ = std::make_shared<EventQueue>();
    std::shared_ptr<StopSignal> stop_ = std::make_shared<StopSignal>();
    Environment env_;
    Images images_;
    MainWindow window_;
    Commands commands_;
    QPointer<EventPump> pump_;
    // The controller's units: they go before the window they work on.
    std::unique_ptr<LogonOption> logon_;
    std::unique_ptr<SyncControl> sync_;
    std::unique_ptr<UpdateFlow> update_;
    std::unique_ptr<Tray> tray_;
    QPointer<RankedWindow> ranked_;  // goes with the main window
    QPointer<DiagnosticsDialog> report_;
    bool quit_ = false;
};

}  // namespace korvalt::desktop
