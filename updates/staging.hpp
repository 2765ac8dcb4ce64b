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

#include "platform/process.hpp"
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

// A process on the updater's command line: "1234", or "1234:<start>" with its start
// time (platform::ProcessTag). Versions before this one wrote the id alone, and the
// updater is the newer version: updater mode reads both forms.
std::string process_argument(const platform::ProcessTag& process);
// Throws ValueError « Identifiant de processus invalide : « text ». » for anything else
// than decimal whole numbers in those forms.
platform::ProcessTag parse_process_argument(const std::string& text);

// Starts the updater copy of `staging` with "--apply-update", the folder and the tags
// of the processes it must wait for, and returns at once. Throws OsError when it
// cannot be started.
//
// Both tags are this process's own (its id and start time, so that a late start of
// the updater never waits on a stranger that got the id): the program is one executable with no
// launcher process, so its parent is whatever started it (the desktop shell, a terminal), which
// outlives it and would make every update wait in vain.
void launch_update(const std::filesystem::path& staging);

}  // namespace korvalt::updates
