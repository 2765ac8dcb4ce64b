#include "windows_app/logic/sync_controller.hpp"

#include <utility>

#include "platform/errors.hpp"

namespace korvalt::desktop {

std::string_view connect_text(ConnectLook look) {
    return look == ConnectLook::connect ? "Connecter Discord" : "Suspendre";
}

SyncController::SyncController(Io io, std::shared_ptr<StopSignal> stop)
    : io_(std::move(io)), stop_(std::move(stop)) {}

bool SyncController::syncing() const {
    return phase_ == SyncPhase::pairing || phase_ == SyncPhase::syncing ||
           phase_ == SyncPhase::stopping;
}

SyncControls SyncController::controls() const {
    // The button keeps the look of a running worker after its end while a staged update
    // takes over: nothing has stopped that the player could start again yet.
    const bool running_look = syncing() || phase_ == SyncPhase::handed_over;
    return {running_look ? ConnectLook::suspend : ConnectLook::connect, !held_,
            !held_ && !syncing()};
}

SyncState SyncController::state() const {
    if (failing_) return SyncState::failing;
    return syncing() ? SyncState::syncing : SyncState::idle;
}

void SyncController::connect_or_stop() {
    if (syncing()) {
        stop_->set();
        phase_ = SyncPhase::stopping;
        io_.show_status(STOPPING_TEXT);
        changed();
        return;
    }
    try {
        if (io_.settle()) start(true);
    } catch (const OsError& failure) {
        io_.show_status(failure.what());
    } catch (const ValueError& failure) {
        io_.show_status(failure.what());
    }
}

void SyncController::start(bool pair) {
    stop_->clear();
    phase_ = SyncPhase::syncing;
    failing_ = false;
    io_.show_status(CONNECTING_TEXT);
    io_.start_worker(pair);
    changed();
}

void SyncController::stop() {
    stop_->set();
    if (syncing() && phase_ != SyncPhase::stopping) {
        phase_ = SyncPhase::stopping;
        changed();
    }
}

void SyncController::status(const SyncStatus& status) {
    io_.show_status(status.text);
    failing_ = status.failed;
    // Pairing ends with the first status after it: the sync loop's, or the failure's.
    if (phase_ == SyncPhase::syncing && status.pairing) phase_ = SyncPhase::pairing;
    if (phase_ == SyncPhase::pairing && !status.pairing) phase_ = SyncPhase::syncing;
    changed();
}

bool SyncController::done() {
    // Asked to stop, it ended as asked, whatever its last cycle did.
    const bool asked = stop_->is_set();
    failing_ = failing_ && !asked;
    phase_ = failing_ ? SyncPhase::failed : asked ? SyncPhase::suspended : SyncPhase::idle;
    if (held_) ended_while_held_ = true;
    if (hooks_.worker_ending && hooks_.worker_ending()) {
        phase_ = SyncPhase::handed_over;
        changed();
        return true;
    }
    if (asked) io_.show_status(SUSPENDED_TEXT);
    changed();
    return hooks_.worker_ended ? hooks_.worker_ended() : false;
}

void SyncController::hold(bool held) {
    held_ = held;
    if (held) ended_while_held_ = false;
    // Let go after the worker ended under the hold (a staged update that could not be
    // started): the synchronisation shows as stopped, as after any other end. Without
    // a worker that ended, nothing was synchronising and the status line stays.
    if (!held && !syncing()) {
        if (phase_ == SyncPhase::handed_over) phase_ = SyncPhase::suspended;
        if (ended_while_held_) io_.show_status(SUSPENDED_TEXT);
        ended_while_held_ = false;
    }
    changed();
}

}  // namespace korvalt::desktop
