// The staging folder of an approved release, and the start of the updater copy.
//
// A staging folder ("updates/release-XXXXXXXX" in the data directory) is the only
// channel from the running program to the updater copy: the verified package, the
// description as received ("release.json") and a copy of this program
// ("KorvaltUpdater.exe"). A failed preparation removes its folder; nothing else does.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

#include "sync/json.hpp"
#include "updates/release.hpp"

namespace korvalt::updates {

inline constexpr const char* UPDATES_FOLDER = "updates";
inline constexpr const char* STAGING_PREFIX = "release-";
inline constexpr const char* RELEASE_FILE = "release.json";
inline constexpr const char* UPDATER_NAME = "KorvaltUpdater.exe";
// The package is read and written in blocks of at most this many bytes.
inline constexpr std::size_t DOWNLOAD_BLOCK = 262144;

// The file name of the release's package: the last segment of its `path`.
std::string package_name(const Json& release);

// Starts the updater copy of `staging` with "--apply-update", the folder and the ids
// of the processes it must wait for, and returns at once. Throws OsError when it
// cannot be started.
//
// Both ids are this process's own: the program is one executable with no launcher
// process, so its parent is whatever started it (the desktop shell, a terminal),
// which outlives it and would make every update wait in vain.
void launch_update(const std::filesystem::path& staging);

}  // namespace korvalt::updates
