// Download of an approved release into a new staging folder.
#pragma once

#include <chrono>
#include <filesystem>

#include "sync/json.hpp"
#include "updates/publisher.hpp"
#include "updates/release_check.hpp"
#include "updates/staging.hpp"

namespace korvalt::updates {

inline constexpr std::chrono::milliseconds DOWNLOAD_TIMEOUT{30000};

// Where a preparation works; production values by default.
struct StagingOptions {
    UpdateSite site;
    std::filesystem::path data_dir = default_data_dir();
    // The executable copied as the updater copy.
    std::filesystem::path program = default_program();
    // Whose signature a package must carry (updates/publisher.hpp).
    PublisherCheck publisher;

    static std::filesystem::path default_data_dir();
    static std::filesystem::path default_program();
};

// Validates `release`, refuses one that is not newer than this build ("Cette version
// est déjà installée.") before anything touches the disk, then streams the package
// into a new staging folder while checking its size and SHA-256, then its publisher
// (check_publisher, NOT_FROM_PUBLISHER), and adds "release.json" and the updater copy.
// Returns the complete staging folder.
// Throws ValueError and OsError (network, HTTP status, file system); any failure
// after the folder was made removes it first.
std::filesystem::path prepare_update(const Json& release, const StagingOptions& options = {});

}  // namespace korvalt::updates
