#include "platform/crash_report.hpp"

#include <algorithm>
#include <system_error>

#include "platform/crash_report_detail.hpp"
#include "platform/files.hpp"

namespace korvalt::platform {

std::vector<std::filesystem::path> crash_reports(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> reports;
    std::error_code error;
    for (std::filesystem::directory_iterator entry(folder, error), end; !error && entry != end;
         entry.increment(error)) {
        const auto name = entry->path().filename().u8string();
        if (name.starts_with(u8"crash-") && name.ends_with(u8".txt"))
            reports.push_back(entry->path());
    }
    // The names begin with the time of the crash, written at a fixed width.
    std::sort(reports.begin(), reports.end());
    return reports;
}

namespace crash_detail {

// Removes the oldest reports (and their minidumps) beyond `keep`.
void prune(const std::filesystem::path& folder, std::size_t keep) {
    const auto reports = crash_reports(folder);
    for (std::size_t i = 0; i + keep < reports.size(); ++i) {
        remove_file_quietly(reports[i]);
        auto dump = reports[i];
        remove_file_quietly(dump.replace_extension(".dmp"));
    }
}

}  // namespace crash_detail

void install_crash_reports(const std::filesystem::path& folder, std::string_view program,
                           std::string_view version) {
    create_private_directories(folder);
    crash_detail::prune(folder, KEPT_CRASH_REPORTS - 1);
    crash_detail::install_handlers(folder, "Korvalt Sync " + std::string(version) + " · " +
                                               std::string(program) + " · rapport de plantage\n");
}

}  // namespace korvalt::platform
