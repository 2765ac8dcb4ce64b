// Updater mode: installs a staged release once the program it replaces has ended,
// and the result file through which the next start learns how it went.
//
// Updater mode shows nothing and asks nothing. Apart from a staging folder that is not
// one of ours, every outcome ends up as one message in the result file, after which
// the installed program is started again, also after a failure.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "platform/process.hpp"
#include "updates/package_check.hpp"
#include "updates/publisher.hpp"

namespace korvalt::updates {

inline constexpr const char* UPDATE_RESULT_NAME = "update-result.json";
inline constexpr const char* INSTALLER_LOG = "update.log";
// How long each process of the old program may take to end.
inline constexpr std::chrono::milliseconds EXIT_WAIT{120000};
// How long the Windows Installer may run.
inline constexpr std::chrono::milliseconds INSTALLER_LIMIT{600000};

// The result file: "update-result.json" in the data directory.
std::filesystem::path UPDATE_RESULT();

// Where updater mode works and how long it waits; production values by default. The
// installer ("System32/msiexec.exe" under SystemRoot) and the installed program
// ("Programs/Korvalt Sync/KorvaltSync.exe" under LOCALAPPDATA) always come from the
// environment.
struct ApplyOptions {
    std::filesystem::path data_dir = default_data_dir();
    std::chrono::milliseconds exit_wait = EXIT_WAIT;
    std::chrono::milliseconds installer_limit = INSTALLER_LIMIT;
    // Whose signature the package must carry (updates/publisher.hpp).
    PublisherCheck publisher;
    // Which release the package must be (updates/package_check.hpp).
    PackageCheck package;

    static std::filesystem::path default_data_dir();
};

// Runs updater mode for the staging folder `staging`: opens `processes` at once (so
// that a reused id never makes it wait for another process; one with a start time that
// differs already has), verifies the staged release
// again, its digest, its publisher (check_publisher) and its tables (check_package)
// through a hold on the
// package (platform/held_file.hpp) that lasts until the installer has ended, waits for each of
// `processes` to end, runs the installer, puts the logon shortcut `startup` back if the
// installation removed it, removes the staging folders of earlier updates after a
// successful installation (the folder it installed from stays), writes the result file
// and starts the installed program. Throws
// ValueError "Dossier de mise à jour invalide." before doing anything when `staging` is not a
// "release-" folder directly in the updates folder; OsError when the result file cannot be written
// or the installed program cannot be started. Every other failure becomes the result message.
void apply_update(const std::filesystem::path& staging,
                  std::span<const platform::ProcessTag> processes,
                  const std::optional<std::filesystem::path>& startup,
                  const ApplyOptions& options = {});

// Returns once the process `process_id` has ended or when there is no such process.
// RuntimeError when it still runs after `limit`; OsError when it cannot be watched.
void wait_for_exit(platform::ProcessId process_id, std::chrono::milliseconds limit = EXIT_WAIT);

// The result message for an installer that ended with `exit_code` after installing
// `version`: 0 and 3010 (a restart is needed) are success; any other code is the
// RuntimeError "Windows n’a pas terminé la mise à jour (code {code}). Réessayez.".
std::string installer_result(int exit_code, const std::string& version);

// The message of the result file `file`, which is then deleted; empty when there is
// no usable result file. A file that cannot be read or parsed is left for next time.
std::string previous_update(const std::filesystem::path& file = UPDATE_RESULT());

}  // namespace korvalt::updates
