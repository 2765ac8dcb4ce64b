/*
 * Runs the release check and the update download on workers and turns each result, or whatever was
 * thrown, into a message for the window. A failed check reaches the window only as a flag, whereas
 * a failed download carries its text. In both cases the journal gets the fuller line, with the
 * network detail when there is one.
 */
#include "windows_app/core/update_workers.hpp"

#include <exception>

#include "journal/journal.hpp"
#include "platform/errors.hpp"
#include "windows_app/logic/worker.hpp"

namespace korvalt::desktop {
namespace {

// Rethrows the stored exception to sort it by type. The std::exception handler must stay after the
// two specific ones, since it would catch any type derived from it: an OsError saying "x" gives
// "x", another standard exception gives "Erreur inattendue : x".
std::string failure_text(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const OsError& error) {
        return error.what();
    } catch (const ValueError& error) {
        return error.what();
    } catch (const std::exception& error) {
        return std::string("Erreur inattendue : ") + error.what();
    } catch (...) {
        return "Erreur inattendue.";
    }
}

// The failure as the journal keeps it: its text, and what the network layer adds.
std::string failure_line(const std::exception_ptr& failure) {
    const std::string detail = detail_of(failure);
    return detail.empty() ? failure_text(failure) : failure_text(failure) + " · " + detail;
}

}  // namespace

void start_check_worker(updates::UpdateSite site, std::shared_ptr<EventQueue> events) {
    start_worker([site = std::move(site), events = std::move(events)] {
        CheckOutcome outcome;
        try {
            outcome.release = updates::check_release(site);
        } catch (...) {
            // The user sees one fixed text for any failure; the next poll tries again.
            journal::warning("mise à jour", "recherche échouée : {}",
                             failure_line(std::current_exception()));
            // Replaces the whole outcome, so a failed check holds no release and has its flag set.
            outcome = CheckOutcome{std::nullopt, true};
        }
        // Outside the try block, so success and failure share this single post.
        events->post(UPDATE_CHECK, std::move(outcome));
    });
}

void start_download_worker(Json release, updates::StagingOptions options,
                           std::shared_ptr<EventQueue> events) {
    start_worker(
        [release = std::move(release), options = std::move(options), events = std::move(events)] {
            try {
                // The argument is evaluated before the post begins, so when prepare_update throws,
                // no UPDATE_READY is queued and the handler's UPDATE_ERROR is the message sent.
                events->post(UPDATE_READY, updates::prepare_update(release, options));
            } catch (...) {
                journal::warning("mise à jour", "téléchargement échoué : {}",
                                 failure_line(std::current_exception()));
                events->post(UPDATE_ERROR, failure_text(std::current_exception()));
            }
        });
}

}  // namespace korvalt::desktop
