// Where the Windows probe lives and how to read what it reported.
#pragma once

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>

#include "platform/process.hpp"
#include "platform/program.hpp"
#include "platform/windows.hpp"
#include "tests/support/temp_dir.hpp"

namespace korvalt::test {

inline std::filesystem::path probe_exe() {
    return platform::program_dir() / KORVALT_PROBE_NAME;
}

inline std::string slurp(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The process id a probe wrote to `path`, once it is there whole; 0 when none came.
inline long long probe_pid(const std::filesystem::path& path) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < until) {
        if (std::filesystem::exists(path)) {
            const std::string text = slurp(path);
            if (!text.empty() && text.find_first_not_of("0123456789") == std::string::npos) {
                return std::stoll(text);
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return 0;
}

// The report a probe copied to `exe` wrote beside itself, or null when none came.
inline nlohmann::json probe_report(const std::filesystem::path& exe) {
    const auto path = exe.parent_path() / (exe.stem().wstring() + L"-report.json");
    // Read until whole: a rename in the C runtime may copy rather than move.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < until) {
        if (wait_for_file(path)) {
            auto report = nlohmann::json::parse(slurp(path), nullptr, false);
            if (!report.is_discarded()) return report;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return nullptr;
}

// A probe started detached in "--probe-hold" mode: it runs until release() (or the
// end of the scope) sets its event. pid() is 0 when it did not report its id.
class HeldProbe {
  public:
    explicit HeldProbe(const std::filesystem::path& pid_file, const char* tag = "Hold") {
        const std::string name =
            std::string("Local\\Korvalt") + tag + std::to_string(GetCurrentProcessId());
        event_ = CreateEventW(nullptr, TRUE, FALSE, platform::widen(name).c_str());
        if (event_ == nullptr) return;
        platform::start_detached(probe_exe(),
                                 {"--probe-hold", name, platform::narrow(pid_file.wstring())});
        pid_ = probe_pid(pid_file);
    }
    ~HeldProbe() {
        release();
        if (event_ != nullptr) CloseHandle(event_);
    }
    HeldProbe(const HeldProbe&) = delete;
    HeldProbe& operator=(const HeldProbe&) = delete;

    platform::ProcessId pid() const { return static_cast<platform::ProcessId>(pid_); }
    void release() {
        if (event_ != nullptr) SetEvent(event_);
    }

  private:
    HANDLE event_ = nullptr;
    long long pid_ = 0;
};

}  // namespace korvalt::test
