// Download of an approved release into a new staging folder.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>

#include "sync/json.hpp"
#include "sync/request.hpp"
#include "updates/package_check.hpp"
#include "updates/publisher.hpp"
#include "updates/release_check.hpp"
#include "updates/staging.hpp"

namespace korvalt::updates {

inline constexpr std::chrono::milliseconds DOWNLOAD_TIMEOUT{30000};

// The download of a package fails with DOWNLOAD_STALLED when fewer than `stall_bytes`
// arrive in any `stall_window`, or when the whole exchange takes longer than the
// package's size at `rate` bytes per second plus `grace`: a site that keeps sending a
// byte now and then ends the update rather than keep it waiting for ever.
struct DownloadLimits {
    std::uint64_t stall_bytes = 65536;
    std::chrono::milliseconds stall_window{60000};
    std::uint64_t rate = SLOWEST_RATE;
    std::chrono::milliseconds grace{120000};
};

inline constexpr const char* DOWNLOAD_STALLED =
    "Le téléchargement n’avance plus ou trop lentement. Réessayez plus tard.";

// Where a preparation works; production values by default.
struct StagingOptions {
    UpdateSite site;
    std::filesystem::path data_dir = default_data_dir();
    // The executable copied as the updater copy.
    std::filesystem::path program = default_program();
    // Whose signature a package must carry (updates/publisher.hpp).
    PublisherCheck publisher;
    // Which release the package must be (updates/package_check.hpp).
    PackageCheck package;
    DownloadLimits limits;

    static std::filesystem::path default_data_dir();
    static std::filesystem::path default_program();
};

// Validates `release`, refuses one that is not newer than this build ("Cette version
// est déjà installée.") before anything touches the disk, then streams the package
// into a new staging folder while checking its size and SHA-256 (within `limits`: else
// NetworkError DOWNLOAD_STALLED), then its publisher (check_publisher,
// NOT_FROM_PUBLISHER) and its tables (check_package, NOT_THE_ANNOUNCED_RELEASE), and
// adds "release.json" and the updater copy.
// Returns the complete staging folder.
// Throws ValueError and OsError (network, HTTP status, file system); any failure
// after the folder was made removes it first.
std::filesystem::path prepare_update(const Json& release, const StagingOptions& options = {});

}  // namespace korvalt::updates
