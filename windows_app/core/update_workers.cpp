#include "windows_app/core/update_workers.hpp"

#include <exception>

#include "platform/errors.hpp"
#include "windows_app/logic/worker.hpp"

namespace korvalt::desktop {
namespace {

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

}  // namespace

void start_check_worker(updates::UpdateSite site, std::shared_ptr<EventQueue> events) {
    start_worker([site = std::move(site), events = std::move(events)] {
        CheckOutcome outcome;
        try {
            outcome.release = updates::check_release(site);
        } catch (...) {
            // The user sees one fixed text for any failure; the next poll tries again.
            outcome = CheckOutcome{std::nullopt, true};
        }
        events->post(UPDATE_CHECK, std::move(outcome));
    });
}

void start_download_worker(Json release, updates::StagingOptions options,
                           std::shared_ptr<EventQueue> events) {
    start_worker(
        [release = std::move(release), options = std::move(options), events = std::move(events)] {
            try {
                events->post(UPDATE_READY, updates::prepare_update(release, options));
            } catch (...) {
                events->post(UPDATE_ERROR, failure_text(std::current_exception()));
            }
        });
}

}  // namespace korvalt::desktop
