// The desktop settings file windows.json: the game folder and the save file, read
// once at start and written whole each time the save has been settled.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace korvalt::desktop {

// The settings file's name in the data directory.
inline constexpr const char* SETTINGS_NAME = "windows.json";

struct Settings {
    std::filesystem::path wow;
    std::optional<std::filesystem::path> save;
};

// Takes `wow`, then `save`, from the file over `settings`. Any failure on the way
// (missing, unreadable, not UTF-8, not a JSON object, a member missing or not a
// string) ends the reading silently and keeps what was taken until then.
void read_settings(const std::filesystem::path& file, Settings& settings);

// The file's text: {"wow": "...", "save": "..."} on one line, everything outside
// ASCII (and DEL) as lower-case \u escapes, no final line break. Throws ValueError for
// a path whose text is not UTF-8.
std::string settings_text(const std::filesystem::path& wow, const std::filesystem::path& save);

// Creates `data_dir` when needed and writes windows.json in it through the atomic
// write. Throws OsError or ValueError.
void write_settings(const std::filesystem::path& data_dir, const std::filesystem::path& wow,
                    const std::filesystem::path& save);

}  // namespace korvalt::desktop
