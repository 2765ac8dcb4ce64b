// The update flow's two workers and what they post: the release check and the
// download with its staging, each on a detached thread that works on copies and posts
// exactly one message to the main window's queue.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "sync/json.hpp"
#include "updates/download.hpp"
#include "updates/release_check.hpp"
#include "windows_app/logic/events.hpp"
#include "windows_app/logic/update_controller.hpp"

namespace korvalt::desktop {

inline constexpr EventKind<CheckOutcome> UPDATE_CHECK{"update-check"};
// The staging folder of the verified release.
inline constexpr EventKind<std::filesystem::path> UPDATE_READY{"update-ready"};
// The text of a failed download, staging or launch.
inline constexpr EventKind<std::string> UPDATE_ERROR{"update-error"};
// Whether the browser opened a release's download page.
inline constexpr EventKind<bool> UPDATE_PAGE_OPENED{"update-page-opened"};

// Checks `site` and posts UPDATE_CHECK; any failure is a failed check.
void start_check_worker(updates::UpdateSite site, std::shared_ptr<EventQueue> events);

// Prepares `release` and posts UPDATE_READY with the staging folder, or UPDATE_ERROR
// with the failure's text: the user's text for system and value errors, and a
// message of its own for anything else, since the window waits for one of the two.
void start_download_worker(Json release, updates::StagingOptions options,
                           std::shared_ptr<EventQueue> events);

}  // namespace korvalt::desktop
