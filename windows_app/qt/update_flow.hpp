// The update row's controller: a release check shortly after start and every six
// hours, the offer of a newer release, the question before anything is installed, the
// download and staging on a worker, and the hand-over to the updater copy, after which
// the program quits. Its workers report through the main window's queue with the three
// kinds below; the sync control tells it when its worker ends, as a staged update
// waits for that.
#pragma once

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "sync/json.hpp"
#include "windows_app/core/update_workers.hpp"
#include "windows_app/logic/events.hpp"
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
    UpdateFlow(QWidget* owner, const MainWindow& window, const Environment& environment,
               ObservableText& update_status, std::shared_ptr<EventQueue> events,
               std::shared_ptr<StopSignal> stop, EventPump& pump, SyncControl& sync,
               std::function<void()> quit);

    // A check now, and the next poll a whole interval later.
    void poll_updates();
    // A check, unless one runs or an update is under way.
    void check_updates();
    // The update button.
    void update_action();
    // The sync worker has ended: a staged update is finished in place of the usual
    // handling, and the pump's pass ends there.
    After worker_ending();

    // An approved update is being downloaded, staged or handed over.
    bool busy() const { return busy_; }
    bool checking() const { return checking_; }
    const std::optional<Json>& release() const { return release_; }
    const std::optional<std::filesystem::path>& pending() const { return pending_; }

  signals:
    // A check has just found this newer release on offer (never a download or its
    // failure, which only show it again).
    void release_found(const QString& version);

  private:
    void checked(const CheckOutcome& outcome);
    After ready(const std::filesystem::path& staging);
    void failed(const std::string& error);
    After finish_update();
    void set_button(const QString& text);
    void disable_button();

    QPointer<QWidget> owner_;
    const MainWindow& window_;
    const Environment& env_;
    ObservableText& status_;
    std::shared_ptr<EventQueue> events_;
    std::shared_ptr<StopSignal> stop_;
    SyncControl& sync_;
    std::function<void()> quit_;
    QPointer<QTimer> poll_timer_;
    std::optional<Json> release_;
    bool checking_ = false;
    bool busy_ = false;
    std::optional<std::filesystem::path> pending_;
};

}  // namespace korvalt::desktop
