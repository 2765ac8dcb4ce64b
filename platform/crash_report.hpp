// Crash reports: a program that dies of a fault (a bad memory access, an abort) or of
// an exception nobody caught leaves a report in a folder of its data directory, for
// the player to send. On Windows a small minidump (threads, stacks and modules, not the
// memory) and a text file; elsewhere a text file. The system still sees the crash as
// it would without us.
#pragma once

#include <filesystem>
#include <string_view>
#include <vector>

namespace korvalt::platform {

// Reports kept in a folder: installing removes the oldest beyond KEPT_CRASH_REPORTS - 1,
// so that a crash that follows makes KEPT_CRASH_REPORTS at most.
inline constexpr std::size_t KEPT_CRASH_REPORTS = 5;

// Installs the handlers for the whole process, once: `folder` receives the reports
// (made owner-only if missing), which name `program` and `version`. Everything the
// handlers need is prepared here: once the process is failing they allocate nothing.
// Throws OsError when the folder cannot be made.
void install_crash_reports(const std::filesystem::path& folder, std::string_view program,
                           std::string_view version);

// The text reports in `folder` ("crash-*.txt"), oldest first; none when there is no
// folder.
std::vector<std::filesystem::path> crash_reports(const std::filesystem::path& folder);

}  // namespace korvalt::platform
