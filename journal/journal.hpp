// The program's journal: what it did and why, for the player to send when something
// goes wrong. One file per program in "<data>/logs/", rotated at 1 MiB with three older
// files kept; one line per event: local time with its offset to the millisecond, level,
// area and message. Lines are written as they come (a crash loses none), and nothing
// is written while nothing happens.
//
// Never written here, at any level: a device token, an Authorization header, a pairing
// code or the pairing page's query, a proxy's credentials, the content of a save or of
// Online.lua. As a last guard, a run of 64 hexadecimal digits (a device token's shape)
// is masked in every line.
#pragma once

#include <fmt/core.h>

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace korvalt::journal {

enum class Level { debug, info, warning, error };

inline constexpr std::size_t MAX_FILE_SIZE = 1024 * 1024;
inline constexpr std::size_t OLDER_FILES = 3;

// "<data_dir>/logs".
std::filesystem::path folder(const std::filesystem::path& data_dir);

// Opens `program`'s journal, "<data_dir>/logs/<program>.log" (the data folder and its
// logs folder are made owner-only when missing), at the info level, or debug when
// KORVALT_LOG=debug. Until then, and after close(), lines go nowhere. A journal that
// cannot be opened (a full disk, a folder without rights) does not stop the program:
// false then.
bool open(const std::filesystem::path& data_dir, std::string_view program);
// Ends the journal (its file is complete on disk). For tests and the end of a program.
void close();
// The open journal's file; empty when none is open.
std::filesystem::path current_file();

bool enabled(Level level);
// One line. Never throws.
void write(Level level, std::string_view area, std::string_view message) noexcept;

template <typename... Args>
void log(Level level, std::string_view area, fmt::format_string<Args...> format, Args&&... args) {
    if (!enabled(level)) return;
    try {
        write(level, area, fmt::format(format, std::forward<Args>(args)...));
    } catch (...) {
        // A line that cannot be formatted (memory) is not worth a failure.
    }
}
template <typename... Args>
void debug(std::string_view area, fmt::format_string<Args...> format, Args&&... args) {
    log(Level::debug, area, format, std::forward<Args>(args)...);
}
template <typename... Args>
void info(std::string_view area, fmt::format_string<Args...> format, Args&&... args) {
    log(Level::info, area, format, std::forward<Args>(args)...);
}
template <typename... Args>
void warning(std::string_view area, fmt::format_string<Args...> format, Args&&... args) {
    log(Level::warning, area, format, std::forward<Args>(args)...);
}
template <typename... Args>
void error(std::string_view area, fmt::format_string<Args...> format, Args&&... args) {
    log(Level::error, area, format, std::forward<Args>(args)...);
}

// `text` as one journal line holds it: control characters (line ends among them)
// written as \n, \r, \t or \xNN, and every run of 64 hexadecimal digits masked.
std::string one_line(std::string_view text);

// An address without its query and fragment: the pairing page's query holds the code.
std::string without_query(std::string_view url);

// The last `count` lines of the journal `file`, taken from its older files too when it
// holds fewer; oldest first.
std::vector<std::string> last_lines(const std::filesystem::path& file, std::size_t count);

}  // namespace korvalt::journal
