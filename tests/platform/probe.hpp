// Reading what tests/platform/process_probe reported, for tests that start it.
#pragma once

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

namespace korvalt::test {

// Waits until `path` exists (a child started without waiting for it creates it);
// false after `deadline`, which is a failure deadline only.
inline bool wait_for_file(const std::filesystem::path& path,
                          std::chrono::milliseconds deadline = std::chrono::seconds(30)) {
    const auto until = std::chrono::steady_clock::now() + deadline;
    while (!std::filesystem::exists(path)) {
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// The probe's report in `folder` (the folder of the probe's executable), or a null
// value when none came before the deadline.
inline nlohmann::json probe_report(const std::filesystem::path& folder) {
    const auto path = folder / "probe-report.json";
    if (!wait_for_file(path)) return nullptr;
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return nlohmann::json::parse(text.str());
}

}  // namespace korvalt::test
