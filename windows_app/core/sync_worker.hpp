// The sync worker: pairing through the browser when asked, then the sync loop, on a
// background thread of its own. It works only on copies and on the shared queue and
// stop signal, reports through "status" and "done" messages, and is never joined.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "windows_app/logic/events.hpp"
#include "windows_app/logic/sync_controller.hpp"

namespace korvalt::desktop {

// What the sync worker posts: statuses, then "done" as its very last message.
inline constexpr EventKind<SyncStatus> STATUS{"status"};
inline constexpr EventKind<Nothing> DONE{"done"};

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
