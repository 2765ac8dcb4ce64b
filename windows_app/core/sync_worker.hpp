// The sync worker: pairing through the browser when asked, then the sync loop, on a
// background thread of its own. It works only on copies and on the shared queue and
// stop signal, reports through "status" and "done" messages, and is never joined.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "windows_app/logic/events.hpp"

namespace korvalt::desktop {

// A status text for the status line, and whether it tells of a failure (a cycle that
// could not reach the service, or the failure that ended the worker).
struct SyncStatus {
    std::string text;
    bool failed = false;
};

// What the sync worker posts: statuses, then "done" as its very last message.
inline constexpr EventKind<SyncStatus> STATUS{"status"};
inline constexpr EventKind<Nothing> DONE{"done"};

// Status texts of the sync control.
inline constexpr const char* ACTIVE_TEXT =
    "Synchronisation active. Discord est associé. Vous pouvez fermer cette fenêtre.";
inline constexpr const char* BROWSER_TEXT =
    "Dans le navigateur, autorisez Discord puis cliquez sur « Associer à votre compte ».";
inline constexpr const char* NO_BROWSER_TEXT = "Impossible d’ouvrir le navigateur par défaut.";
inline constexpr const char* NO_TOKEN_TEXT = "Connectez votre compte Discord pour commencer.";
inline constexpr const char* RETRY_PAIRING = "Sélectionnez « Connecter Discord » pour réessayer.";
inline constexpr const char* RETRY_SYNC = "Relancez la synchronisation pour réessayer.";

// Everything a sync worker needs, copied when it starts.
struct SyncJob {
    std::string server;
    std::filesystem::path data_dir;  // where the device tokens live
    std::filesystem::path wow;
    std::filesystem::path save;
    bool pair = false;
    std::function<bool(const std::string&)> open_browser;
    std::shared_ptr<EventQueue> events;
    std::shared_ptr<StopSignal> stop;
};

// The worker's body. Failures of the expected families become one "{error} {action}"
// status; whatever happens, "done" is the last message it posts.
void sync(const SyncJob& job);

// Starts `sync` on a worker thread.
void start_sync_worker(SyncJob job);

}  // namespace korvalt::desktop
