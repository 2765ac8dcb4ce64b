// A child that reports how it was started: its arguments, its open descriptors and
// where they lead, its ids and one environment variable. It writes the report as
// JSON to "probe-report.json" beside its own executable (whole, through a rename, so
// a reader never sees half of it), which lets it stand in for the updater copy.
#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "platform/process.hpp"
#include "platform/program.hpp"

int main(int argc, char** argv) {
    nlohmann::ordered_json report;
    report["args"] = nlohmann::json::array();
    for (int i = 1; i < argc; ++i) report["args"].push_back(argv[i]);

    report["fds"] = nlohmann::json::object();
    if (DIR* listing = opendir("/proc/self/fd")) {
        const int own = dirfd(listing);
        while (const dirent* entry = readdir(listing)) {
            const std::string name = entry->d_name;
            if (name == "." || name == ".." || std::stoi(name) == own) continue;
            std::error_code error;
            const auto target = std::filesystem::read_symlink("/proc/self/fd/" + name, error);
            report["fds"][name] = error ? std::string("?") : target.string();
        }
        closedir(listing);
    }
    report["pid"] = korvalt::platform::current_process_id();
    report["ppid"] = korvalt::platform::parent_process_id();
    report["sid"] = getsid(0);
    report["pgid"] = getpgid(0);
    const char* value = std::getenv("PROBE_VALUE");
    report["value"] = value == nullptr ? nlohmann::ordered_json() : nlohmann::ordered_json(value);

    const auto folder = korvalt::platform::program_dir();
    const auto temporary = folder / "probe-report.json.tmp";
    {
        std::ofstream out(temporary);
        out << report.dump();
        if (!out) return 1;
    }
    std::filesystem::rename(temporary, folder / "probe-report.json");
    std::printf("reported\n");
    return 0;
}
