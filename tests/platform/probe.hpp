// Reading what tests/platform/process_probe reported, for tests that start it.
#pragma once

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "tests/support/temp_dir.hpp"

namespace korvalt::test {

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
