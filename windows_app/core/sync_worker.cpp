/*
 * Runs one synchronisation job from start to end: it obtains the device token, pairs through the
 * browser if the job asks for it and the token is not linked yet, then hands over to the sync
 * loop. The callbacks given to those steps turn their progress into STATUS messages and their
 * pauses into waits on the job's stop signal. Expected failures become an error status that ends
 * with the action to retry.
 */
#include "windows_app/core/sync_worker.hpp"

#include <optional>

#include "journal/journal.hpp"
#include "platform/errors.hpp"
#include "sync/device_token.hpp"
#include "sync/pairing.hpp"
#include "sync/paths.hpp"
#include "sync/sync_loop.hpp"
#include "windows_app/core/game_folder.hpp"
#include "windows_app/logic/worker.hpp"

namespace korvalt::desktop {
namespace {

void post_status(EventQueue& events, const std::string& message, bool failed = false,
                 bool pairing = false) {
    events.post(STATUS, SyncStatus{message, failed, pairing});
}

void run(const SyncJob& job) {
    const Pause pause = [stop = job.stop](double seconds) { return stop->wait(seconds); };
    // Any message that starts with ACTIVE_PREFIX is replaced whole by ACTIVE_TEXT; the others pass
    // unchanged.
    const StatusCallback status = [events = job.events](const std::string& message, bool error) {
        post_status(*events, message.starts_with(ACTIVE_PREFIX) ? ACTIVE_TEXT : message, error);
    };
    const PageOpener open_discord = [&job](const std::string& url) {
        post_status(*job.events, BROWSER_TEXT, false, true);
        // Thrown out of the pairing step so that sync reports it like any other failure, with the
        // retry action appended.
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
    // The stop may have been asked for while the token was fetched or the pairing ran, so it is
    // tested again before the loop starts.
    if (!job.stop->is_set()) {
        sync_loop(job.server, *token, job.save, ratings_cache_file(job.wow), false, pause, status);
    }
}

}  // namespace

void sync(const SyncJob& job) {
    const std::string action = job.pair ? RETRY_PAIRING : RETRY_SYNC;
    // Any other failure ends the worker without a status; "done" still follows.
    run_reporting([&] { run(job); }, OS_ERRORS | RUNTIME_ERRORS | VALUE_ERRORS,
                  [&](const std::string& message) {
                      journal::warning("sync", "arrêtée sur un échec : {}", message);
                      post_status(*job.events, message + " " + action, true);
                  });
    job.events->post(DONE);
}

void start_sync_worker(SyncJob job) {
    // The closure owns the job, which keeps the references that sync and run take to it valid for
    // as long as the worker runs.
    start_worker([job = std::move(job)] { sync(job); });
}

}  // namespace korvalt::desktop
