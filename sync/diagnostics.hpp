// The diagnostics report: what support needs to know of Korvalt Sync on this computer,
// as a text the player reads before sharing it, the same from the window and from the
// console command. The user's home folder is written "%USERPROFILE%" (Windows) or "~"
// on every line; it never holds a device token, a pairing code, a proxy's credentials
// or a save's content (the journals it quotes keep none either).
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "sync/request.hpp"

namespace korvalt {

// Where each program of ours keeps its journal and its crash reports, in the data
// directory: "logs/<name>.log" and "crashes/".
inline constexpr const char* DESKTOP_JOURNAL = "KorvaltSync";
inline constexpr const char* UPDATER_JOURNAL = "updater";
inline constexpr const char* CONSOLE_JOURNAL = "korvalt-sync";
inline constexpr const char* CRASHES_FOLDER = "crashes";
// The end of each journal that the report shows.
inline constexpr std::size_t REPORT_JOURNAL_LINES = 200;

struct ReportFacts {
    std::string server;  // the service origin
    std::filesystem::path data_dir;
    std::filesystem::path wow;                  // the game folder
    std::optional<std::filesystem::path> save;  // the save, when one is known
    bool packaged = false;
    // Lines the program adds about itself (the toolkit, the screens), after the system.
    std::vector<std::string> extra = {};
    // How the service is asked whether it knows the device: a few seconds at most.
    ServiceChannel channel = {
        nullptr, std::chrono::seconds(5), {SERVICE_LIMITS.max_bytes, std::chrono::seconds(8)}};
};

// The report. It asks the service once whether it knows this device (within the
// channel's limits) and reads the journals: never on the user-interface thread.
std::string diagnostics_report(const ReportFacts& facts);

// `text` with every mention of `home` written as `placeholder`.
std::string with_home_hidden(std::string text, const std::filesystem::path& home,
                             const std::string& placeholder);

// The crash reports of the data directory that the player has not been told of yet,
// oldest first; told_of_crashes() marks every present one as told.
std::vector<std::filesystem::path> untold_crashes(const std::filesystem::path& data_dir);
void told_of_crashes(const std::filesystem::path& data_dir);

}  // namespace korvalt
