#include "sync/paths.hpp"

#include "platform/environment.hpp"
#include "platform/files.hpp"

namespace korvalt {

std::filesystem::path compute_default_wow() {
    std::filesystem::path base;
    if (auto value = platform::get_env("ProgramFiles(x86)")) {
        base = std::filesystem::u8path(*value);
    } else {
        base = platform::default_program_files_x86();
    }
    return base / "World of Warcraft" / "_forever_";
}

std::filesystem::path compute_data_dir() {
    if (auto local = platform::get_env("LOCALAPPDATA"); local && !local->empty()) {
        return std::filesystem::u8path(*local) / "Korvalt";
    }
    return platform::home_dir() / ".local" / "share" / "Korvalt";
}

const std::filesystem::path& default_wow() {
    static const std::filesystem::path value = compute_default_wow();
    return value;
}

const std::filesystem::path& data_dir() {
    static const std::filesystem::path value = compute_data_dir();
    return value;
}

std::string path_text(const std::filesystem::path& path) {
    std::filesystem::path preferred = path;
    preferred.make_preferred();
    const auto text = preferred.u8string();
    return std::string(text.begin(), text.end());
}

std::filesystem::path resolve_path(const std::filesystem::path& path) {
    return platform::resolve_links(platform::expand_user(path));
}

}  // namespace korvalt
