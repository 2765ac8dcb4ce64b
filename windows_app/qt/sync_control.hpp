// The sync control: the game folder and the save, the connect / suspend button and
// the sync worker, whose "status" and "done" messages it handles. The controller that
// composes it decides what a worker's end means beyond the sync control's own
// buttons (a pending update, background mode) through the hooks below.
#pragma once

#include <QObject>
#include <QPointer>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "windows_app/qt/environment.hpp"
#include "windows_app/qt/event_pump.hpp"
#include "windows_app/qt/images.hpp"
#include "windows_app/qt/main_window.hpp"
#include "windows_app/qt/observable.hpp"

namespace korvalt::desktop {

// What the synchronisation is doing, as the notification-area icon shows it: a worker
// runs, none runs, or the last status told of a failure (a cycle that could not reach
// the service, or the failure that ended the worker) and nothing has gone well since.
enum class SyncState { idle, syncing, failing };

class SyncControl : public QObject {
    Q_OBJECT
  public:
    struct Hooks {
        // When a worker has ended, before the buttons return to idle; End_pass skips
        // that return and ends the pump's pass (a pending update takes over).
        std::function<After()> worker_ending;
        // After the return to idle; End_pass ends the pump's pass.
        std::function<After()> worker_ended;
    };

    // Takes the game folder and the save from windows.json and registers its handlers
    // on `pump`. `owner` owns the dialogs it opens.
    SyncControl(QWidget* owner, const MainWindow& window, const Images& images,
                const Environment& environment, ObservableText& status, ObservableText& location,
                std::shared_ptr<EventQueue> events, std::shared_ptr<StopSignal> stop,
                EventPump& pump);

    void set_hooks(Hooks hooks) { hooks_ = std::move(hooks); }

    const std::filesystem::path& wow() const { return wow_; }
    const std::optional<std::filesystem::path>& save() const { return save_; }
    // A sync worker runs (from start until its "done" has been handled).
    bool syncing() const { return worker_; }
    // A sync worker runs and has not been asked to stop: closing the window then only
    // hides it.
    bool busy() const { return worker_ && !stop_->is_set(); }
    SyncState state() const;
    // The last worker ended on a failure, without being asked to stop.
    bool ended_on_failure() const { return ended_on_failure_; }
    // While held (by an update in progress), the connect and folder buttons stay
    // disabled whatever the worker does; let go, they show the sync control's state.
    void hold(bool held);

    // The game folder line, from whether the game folder exists now.
    void refresh_location();
    // Asks for the game folder; true when one with the addon was chosen.
    bool choose_wow();
    // Settles the game folder and the save and stores them; false when the user gave
    // up on the way. Throws OsError or ValueError.
    bool resolve_save();
    // The connect / suspend button.
    void connect_or_stop();
    // Starts a sync worker; `pair` allows pairing through the browser.
    void start(bool pair);

  signals:
    void state_changed();

  private:
    // Runs `change`, then tells whether the state it leaves differs.
    template <typename Change>
    void changing(Change change);
    After worker_done();
    void set_idle_controls();
    void enable_buttons();

    QPointer<QWidget> owner_;
    const MainWindow& window_;
    const Images& images_;
    const Environment& env_;
    ObservableText& status_;
    ObservableText& location_;
    std::shared_ptr<EventQueue> events_;
    std::shared_ptr<StopSignal> stop_;
    Hooks hooks_;
    std::filesystem::path wow_;
    std::optional<std::filesystem::path> save_;
    bool worker_ = false;
    bool failing_ = false;
    bool ended_on_failure_ = false;
    bool held_ = false;
    // A sync worker ended while the buttons were held: letting go says it is stopped.
    bool ended_while_held_ = false;
};

template <typename Change>
void SyncControl::changing(Change change) {
    const SyncState before = state();
    change();
    if (state() != before) emit state_changed();
}

}  // namespace korvalt::desktop
