#include "platform/environment.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace korvalt::platform {

std::string from_system_encoding(const std::string& text) {
    return text;
}

std::optional<std::string> get_env(const std::string& name) {
    const char* value = std::getenv(name.c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

std::filesystem::path home_dir() {
    if (auto home = get_env("HOME"); home && !home->empty()) return *home;
    if (const passwd* entry = getpwuid(getuid()); entry != nullptr && entry->pw_dir != nullptr) {
        return entry->pw_dir;
    }
    return "/";
}

}  // namespace korvalt::platform

namespace korvalt::platform {

std::filesystem::path default_program_files_x86() {
    std::filesystem::path prefix;
    if (auto wine = get_env("WINEPREFIX"); wine && !wine->empty()) {
        prefix = *wine;
    } else {
        prefix = home_dir() / ".wine";
    }
    return prefix / "drive_c" / "Program Files (x86)";
}

bool games_run_in_wine_prefixes() {
    return true;
}

}  // namespace korvalt::platform
