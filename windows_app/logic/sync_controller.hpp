// The main window's sync control without widgets: whether a sync worker runs and what
// it does (connecting, pairing, syncing, stopping), how the last one ended, the connect
// button's text and look, which buttons are enabled, the status texts of starts and
// stops, and the state that the notification-area icon shows. The worker, the choice of
// the game folder and the save, and the status line are handed in; the main window
// (qt/sync_control.hpp) shows this state and feeds it the worker's messages.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "windows_app/logic/events.hpp"

namespace korvalt::desktop {

// A status text for the status line, and whether it tells of a failure (a cycle that
// could not reach the service, or the failure that ended the worker); `pairing` when the
// worker has just opened the pairing page and waits for the player's answer there.
struct SyncStatus {
    std::string text;
    bool failed = false;
    bool pairing = false;
};

// Status texts of the sync worker.
inline constexpr const char* ACTIVE_TEXT =
    "Synchronisation active. Discord est associé. Vous pouvez fermer cette fenêtre.";
inline constexpr const char* BROWSER_TEXT =
    "Dans le navigateur, autorisez Discord puis cliquez sur « Associer à votre compte ».";
inline constexpr const char* NO_BROWSER_TEXT = "Impossible d’ouvrir le navigateur par défaut.";
inline constexpr const char* NO_TOKEN_TEXT = "Connectez votre compte Discord pour commencer.";
inline constexpr const char* RETRY_PAIRING = "Sélectionnez « Connecter Discord » pour réessayer.";
inline constexpr const char* RETRY_SYNC = "Relancez la synchronisation pour réessayer.";
// ... and of the sync control itself.
inline constexpr const char* CONNECTING_TEXT = "Connexion au serveur Korvalt…";
inline constexpr const char* STOPPING_TEXT = "Arrêt de la synchronisation…";
inline constexpr const char* SUSPENDED_TEXT = "Synchronisation suspendue.";

// What the synchronisation is doing, or how it last ended.
enum class SyncPhase {
    idle,         // no worker: none has run, or the last one ended by itself (no device token)
    pairing,      // a worker waits for the player to pair this computer in the browser
    syncing,      // a worker connects or runs the sync loop
    stopping,     // a worker has been asked to stop and has not ended yet
    suspended,    // the last worker ended as it was asked to
    failed,       // the last worker ended on a failure, unasked
    handed_over,  // the last worker ended while a staged update waited for it: the update
                  // goes on from there, and the controls keep their look until it lets go
};

// What the notification-area icon shows: a worker runs, none runs, or the last status
// told of a failure and nothing has gone well since.
enum class SyncState { idle, syncing, failing };

// The connect / suspend button: "Connecter Discord" with the Discord mark in the
// Discord style, or "Suspendre" in the Gold style without an image.
enum class ConnectLook { connect, suspend };

std::string_view connect_text(ConnectLook look);

// What the sync control's buttons show.
struct SyncControls {
    ConnectLook connect = ConnectLook::connect;
    bool connect_enabled = true;
    bool folder_enabled = true;
    bool operator==(const SyncControls&) const = default;
};

class SyncController {
  public:
    struct Io {
        // Settles the game folder and the save (asking the player where needed) and
        // stores them; false when the player gave up on the way. Throws OsError or
        // ValueError.
        std::function<bool()> settle;
        // Starts a sync worker, which posts statuses and then "done"; `pair` allows
        // pairing through the browser.
        std::function<void(bool pair)> start_worker;
        // Shows a text on the status line.
        std::function<void(const std::string&)> show_status;
    };
    // What a worker's end means beyond the sync control, for the controller that
    // composes it. Each answers true to end the event pump's pass there.
    struct Hooks {
        // When a worker has ended, before the controls return to idle; true also skips
        // that return (a staged update takes over).
        std::function<bool()> worker_ending;
        // After the return to idle.
        std::function<bool()> worker_ended;
    };

    // `stop` is the stop signal shared with the workers (and with the update flow).
    SyncController(Io io, std::shared_ptr<StopSignal> stop);

    void set_hooks(Hooks hooks) { hooks_ = std::move(hooks); }
    // Told after anything that may change the controls, the phase or the icon's state.
    void on_change(std::function<void()> listener) { listener_ = std::move(listener); }

    // The connect / suspend button: a running worker is asked to stop; otherwise the
    // game folder and the save are settled and a worker starts, pairing allowed. A
    // failure to settle them is shown on the status line.
    void connect_or_stop();
    // Starts a sync worker; `pair` allows pairing through the browser.
    void start(bool pair);
    // Asks a running worker to stop without a word on the status line (a staged update
    // or the end of the program); the stop signal is set in any case.
    void stop();
    // The worker's messages: a status, and its "done", after which the answer tells
    // whether the pump's pass ends there.
    void status(const SyncStatus& status);
    bool done();
    // While held (by an update in progress), the connect and folder buttons stay
    // disabled whatever the worker does; let go, they show the sync control's state.
    void hold(bool held);

    SyncPhase phase() const { return phase_; }
    SyncControls controls() const;
    SyncState state() const;
    // A sync worker runs (from start until its "done" has been handled).
    bool syncing() const;
    // A sync worker runs and has not been asked to stop: closing the window then only
    // hides it.
    bool busy() const { return syncing() && !stop_->is_set(); }
    // The last worker ended on a failure, without being asked to stop.
    bool ended_on_failure() const { return phase_ == SyncPhase::failed; }

  private:
    void changed() {
        if (listener_) listener_();
    }

    Io io_;
    std::shared_ptr<StopSignal> stop_;
    Hooks hooks_;
    std::function<void()> listener_;
    SyncPhase phase_ = SyncPhase::idle;
    // The last status of the running worker, or of the last one, told of a failure.
    bool failing_ = false;
    bool held_ = false;
    // A worker ended while the buttons were held: letting go says it is stopped.
    bool ended_while_held_ = false;
};

}  // namespace korvalt::desktop
