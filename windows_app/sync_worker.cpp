#include "windows_app/sync_worker.hpp"

#include <optional>
#include <thread>

#include "platform/errors.hpp"
#include "sync/device_token.hpp"
#include "sync/pairing.hpp"
#include "sync/paths.hpp"
#include "sync/sync_loop.hpp"
#include "windows_app/game_folder.hpp"

namespace korvalt::desktop {
namespace {

void post_status(EventQueue& events, const std::string& message) {
    events.post("status", message);
}

void run(const SyncJob& job) {
    const Pause pause = [stop = job.stop](double seconds) { return stop->wait(seconds); };
    const StatusCallback status = [events = job.events](const std::string& message, bool) {
        post_status(*events, message.starts_with(ACTIVE_PREFIX) ? ACTIVE_TEXT : message);
    };
    const PageOpener open_discord = [&job](const std::string& url) {
        post_status(*job.events, BROWSER_TEXT);
        if (!job.open_browser(url)) throw RuntimeError(NO_BROWSER_TEXT);
    };

    const std::optional<std::string> token =
        device_token(job.server, path_text(job.save), false, job.pair, job.data_dir);
    if (job.pair && !linked(job.server, token)) {
        if (!associate(job.server, *token, open_discord, pause)) return;
    }
    if (!token) {
        post_status(*job.events, NO_TOKEN_TEXT);
        return;
    }
    if (!job.stop->is_set()) {
        sync_loop(job.server, *token, job.save, ratings_cache(job.wow), false, pause, status);
    }
}

}  // namespace

void sync(const SyncJob& job) {
    const std::string action = job.pair ? RETRY_PAIRING : RETRY_SYNC;
    auto report = [&](const std::exception& failure) {
        post_status(*job.events, std::string(failure.what()) + " " + action);
    };
    try {
        run(job);
    } catch (const OsError& failure) {
        report(failure);
    } catch (const RuntimeError& failure) {
        report(failure);
    } catch (const ValueError& failure) {
        report(failure);
    } catch (...) {
        // Anything else ends the worker without a word; "done" still follows.
    }
    job.events->post("done");
}

void start_sync_worker(SyncJob job) {
    // Detached: nothing waits for it, and the process may end while it is inside a
    // request or a pause. It owns its copies and a share of the queue and the signal.
    std::thread([job = std::move(job)] { sync(job); }).detach();
}

}  // namespace korvalt::desktop
