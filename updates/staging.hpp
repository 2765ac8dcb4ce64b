// Download and staging of an approved release, and the start of the updater copy.
//
// A staging folder ("updates/release-XXXXXXXX" in the data directory) is the only
// channel from the running program to the updater copy: the verified package, the
// description as received ("release.json") and a copy of this program
// ("KorvaltUpdater.exe"). A failed preparation removes its folder; nothing else does.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>

#include "sync/json.hpp"
#include "updates/release.hpp"

namespace korvalt::updates {

inline constexpr const char* UPDATES_FOLDER = "updates";
inline constexpr const char* STAGING_PREFIX = "release-";
inline constexpr const char* RELEASE_FILE = "release.json";
inline constexpr const char* UPDATER_NAME = "KorvaltUpdater.exe";
// The package is read and written in blocks of at most this many bytes.
inline constexpr std::size_t DOWNLOAD_BLOCK = 262144;
inline constexpr std::chrono::milliseconds DOWNLOAD_TIMEOUT{30000};

// Where a preparation works; production values by default.
struct StagingOptions {
    UpdateSite site;
    std::filesystem::path data_dir = default_data_dir();
    // The executable copied as the updater copy.
    std::filesystem::path program = default_program();

    static std::filesystem::path default_data_dir();
    static std::filesystem::path default_program();
};

// The file name of the release's package: the last segment of its `path`.
std::string package_name(const Json& release);

// Validates `release`, refuses one that is not newer than this build ("Cette version
// est déjà installée.") before anything touches the disk, then streams the package
// into a new staging folder while checking its size and SHA-256, and adds
// "release.json" and the updater copy. Returns the complete staging folder.
// Throws ValueError and OsError (network, HTTP status, file system); any failure
// after the folder was made removes it first.
std::filesystem::path prepare_update(const Json& release, const StagingOptions& options = {});

// Starts the updater copy of `staging` with "--apply-update", the folder and the ids
// of the processes it must wait for, and returns at once. Throws OsError when it
// cannot be started.
//
// Both ids are this process's own: the program is one executable with no launcher
// process, so its parent is whatever started it (the desktop shell, a terminal),
// which outlives it and would make every update wait in vain.
void launch_update(const std::filesystem::path& staging);

}  // namespace korvalt::updates
