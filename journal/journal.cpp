/*
 * Keeps one process-wide rotating log behind a mutex and reads the last lines of a log back. open
 * builds the whole logger first, then publishes it with its file name and level under the lock.
 * write checks the atomic level without the lock, cleans its text through one_line, then takes the
 * lock and looks at the logger again, since close may have run in between. close sets the level
 * back to CLOSED, so later lines are dropped at the first check. last_lines works from the files
 * alone and touches none of this state.
 */
#include "journal/journal.hpp"

#include <spdlog/logger.h>
#include <spdlog/sinks/rotating_file_sink.h>

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <sstream>

#include "platform/environment.hpp"
#include "platform/files.hpp"

namespace korvalt::journal {
namespace {

constexpr int CLOSED = 100;  // above every level: nothing is enabled

struct State {
    std::mutex mutex;
    std::shared_ptr<spdlog::logger> logger;
    std::filesystem::path file;
    std::atomic<int> lowest{CLOSED};
};

// Never destroyed: a worker may write a line while the process ends.
State& state() {
    static State* const STATE = new State;
    return *STATE;
}

spdlog::level::level_enum to_spdlog(Level level) {
    switch (level) {
        case Level::debug:
            return spdlog::level::debug;
        case Level::info:
            return spdlog::level::info;
        case Level::warning:
            return spdlog::level::warn;
        case Level::error:
            return spdlog::level::err;
    }
    // Reached only by a value outside the enumerators.
    return spdlog::level::info;
}

bool is_hex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The name spdlog gives the older file `index` of `file`: "KorvaltSync.1.log".
std::filesystem::path older_file(const std::filesystem::path& file, std::size_t index) {
    // Must match the sink's own naming, or last_lines would silently skip the rotated files.
    std::filesystem::path name = file.stem();
    name += ".";
    name += std::to_string(index);
    name += file.extension();
    return file.parent_path() / name;
}

}  // namespace

std::filesystem::path folder(const std::filesystem::path& data_dir) {
    return data_dir / "logs";
}

bool open(const std::filesystem::path& data_dir, std::string_view program) {
    // The previous journal ends first: when opening the new one fails, lines go nowhere rather
    // than to the old file.
    close();
    const auto level = platform::get_env("KORVALT_LOG") == std::optional<std::string>("debug")
                           ? Level::debug
                           : Level::info;
    try {
        // The data folder is the player's own; its journals are too.
        platform::create_private_directories(data_dir);
        platform::create_private_directories(folder(data_dir));
        const auto file = folder(data_dir) / std::filesystem::u8path(std::string(program) + ".log");
        auto sink = std::make_shared<spdlog::sinks::rotating_file_sink_mt>(
            file.native(), MAX_FILE_SIZE, OLDER_FILES);
        auto logger = std::make_shared<spdlog::logger>(std::string(program), std::move(sink));
        logger->set_pattern("%Y-%m-%dT%H:%M:%S.%e%z %l %v");
        logger->set_level(to_spdlog(level));
        // Every line reaches the file as it is written: no timer, and a crash loses none.
        logger->flush_on(spdlog::level::trace);
        State& s = state();
        const std::lock_guard hold(s.mutex);
        s.logger = std::move(logger);
        s.file = file;
        s.lowest = static_cast<int>(level);
        return true;
    } catch (...) {
        return false;
    }
}

void close() {
    State& s = state();
    const std::lock_guard hold(s.mutex);
    s.lowest = CLOSED;
    if (s.logger) s.logger->flush();
    s.logger.reset();
    s.file.clear();
}

std::filesystem::path current_file() {
    State& s = state();
    const std::lock_guard hold(s.mutex);
    return s.file;
}

bool enabled(Level level) {
    // Levels rise from debug, 0, to error, 3, so CLOSED at 100 refuses them all. At the info
    // level, 1, a debug line gives 0 >= 1 and is refused.
    return static_cast<int>(level) >= state().lowest.load(std::memory_order_relaxed);
}

void write(Level level, std::string_view area, std::string_view message) noexcept {
    if (!enabled(level)) return;
    try {
        // Built before the lock is taken, so threads hold each other up only for the logging
        // itself.
        const std::string line = one_line(area) + ": " + one_line(message);
        State& s = state();
        const std::lock_guard hold(s.mutex);
        // Passed as plain text, not as a format string: braces in a message stay as they are.
        if (s.logger) s.logger->log(to_spdlog(level), std::string_view(line));
    } catch (...) {
        // A journal that cannot be written (a full disk) must not stop the program.
    }
}

std::string one_line(std::string_view text) {
    std::string line;
    line.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        // A run of 64 hexadecimal digits or more: a device token's shape.
        std::size_t run = i;
        while (run < text.size() && is_hex(text[run])) ++run;
        // A run is judged whole. One of 70 digits becomes a single mask with no 6 digits left
        // over, and one of 63 is copied unchanged.
        if (run - i >= 64) {
            line += "[masqué]";
            i = run;
            continue;
        }
        if (run > i) {
            line.append(text.substr(i, run - i));
            i = run;
            continue;
        }
        // Unsigned, so that the bytes of UTF-8 text from 0x80 up are copied and not taken for
        // negative values below 0x20.
        const auto c = static_cast<unsigned char>(text[i++]);
        if (c == '\n') {
            line += "\\n";
        } else if (c == '\r') {
            line += "\\r";
        } else if (c == '\t') {
            line += "\\t";
        } else if (c < 0x20 || c == 0x7f) {
            static constexpr char DIGITS[] = "0123456789abcdef";
            line += "\\x";
            // High half first: byte 0x1b gives the digits 1 and b.
            line += DIGITS[c >> 4];
            line += DIGITS[c & 15];
        } else {
            line += static_cast<char>(c);
        }
    }
    return line;
}

std::string without_query(std::string_view url) {
    // With neither mark, find_first_of gives npos and substr keeps the whole address.
    return std::string(url.substr(0, url.find_first_of("?#")));
}

std::vector<std::string> last_lines(const std::filesystem::path& file, std::size_t count) {
    std::deque<std::string> lines;
    // The current file first, then the older ones, each read whole and put in front.
    for (std::size_t index = 0; index <= OLDER_FILES && lines.size() < count; ++index) {
        std::string text;
        try {
            text = platform::read_file(index == 0 ? file : older_file(file, index));
        } catch (...) {
            // A file that is missing or cannot be read is skipped, and the next older one is still
            // tried.
            continue;
        }
        std::istringstream in(text);
        std::vector<std::string> these;
        for (std::string line; std::getline(in, line);) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            these.push_back(std::move(line));
        }
        // Walks from the newest line back, pushing each to the front, which leaves the oldest
        // first. With a count of 5 and 2 lines in the current file, the next older file gives its
        // last 3.
        for (auto line = these.rbegin(); line != these.rend() && lines.size() < count; ++line)
            lines.push_front(std::move(*line));
    }
    return {lines.begin(), lines.end()};
}

}  // namespace korvalt::journal
