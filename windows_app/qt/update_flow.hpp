// The update row's place in the main window: the update status line, the update button
// and the quit command show the state of an UpdateController
// (logic/update_controller.hpp). This view runs its timers (the first check shortly
// after start, then every six hours, and the deadline of a staged update), asks its
// question, starts its workers and feeds it their messages from the main window's
// queue.
#pragma once

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "sync/json.hpp"
#include "windows_app/logic/update_controller.hpp"
#include "windows_app/qt/commands.hpp"
#include "windows_app/qt/environment.hpp"
#include "windows_app/qt/event_pump.hpp"
#include "windows_app/qt/main_window.hpp"
#include "windows_app/qt/observable.hpp"
#include "windows_app/qt/sync_control.hpp"

namespace korvalt::desktop {

class UpdateFlow : public QObject {
    Q_OBJECT
  public:
    // Shows the last update's result (or the version) on `update_status`, registers its
    // handlers on `pump` and schedules the first poll. `quit` ends the program.
    UpdateFlow(QWidget* owner, const MainWindow& window, const Commands& commands,
               const Environment& environment, ObservableText& update_status,
               std::shared_ptr<EventQueue> events, EventPump& pump, SyncControl& sync,
               std::function<void()> quit);

    UpdateController& controller() { return *controller_; }

    // A check now, and the next poll a whole interval later.
    void poll_updates();
    // A check, unless one runs or an update is under way.
    void check_updates() { controller_->check_updates(); }
    // The update button.
    void update_action() { controller_->update_action(); }

    bool busy() const { return controller_->busy(); }
    bool checking() const { return controller_->checking(); }
    const std::optional<Json>& release() const { return controller_->release(); }
    const std::optional<std::filesystem::path>& pending() const { return controller_->pending(); }

  signals:
    // A check has just found this newer release on offer (never a download or its
    // failure, which only show it again).
    void release_found(const QString& version);

  private:
    // Shows the controller's row on the update line and the buttons.
    void show_row();

    QPointer<QWidget> owner_;
    const MainWindow& window_;
    const Commands& commands_;
    const Environment& env_;
    ObservableText& status_;
    QPointer<QTimer> poll_timer_;
    std::unique_ptr<UpdateController> controller_;
    std::optional<UpdateRow> shown_;
};

}  // namespace korvalt::desktop
