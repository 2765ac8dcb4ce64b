#include "platform/atomic_write.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>

#include "platform/random.hpp"

namespace korvalt {
namespace {

constexpr std::size_t SUFFIX_BYTES = 6;  // 12 hex digits

// ".<12 lowercase hex>.tmp", different for every write.
std::string temporary_suffix() {
    std::array<std::uint8_t, SUFFIX_BYTES> bytes{};
    platform::random_bytes(bytes.data(), bytes.size());
    constexpr const char* HEX = "0123456789abcdef";
    std::string suffix = ".";
    for (const std::uint8_t byte : bytes) {
        suffix += HEX[byte >> 4];
        suffix += HEX[byte & 0xf];
    }
    return suffix + ".tmp";
}

// "<name>.<12 lowercase hex>.tmp" with a name of at least one character.
bool is_temporary_name(std::u8string_view name) {
    constexpr std::size_t TAIL = 1 + 2 * SUFFIX_BYTES + 4;  // ".<hex>.tmp"
    if (name.size() <= TAIL || !name.ends_with(u8".tmp") || name[name.size() - TAIL] != u8'.') {
        return false;
    }
    const auto hex = name.substr(name.size() - TAIL + 1, 2 * SUFFIX_BYTES);
    return std::all_of(hex.begin(), hex.end(), [](char8_t c) {
        return (c >= u8'0' && c <= u8'9') || (c >= u8'a' && c <= u8'f');
    });
}

}  // namespace

void atomic_write(const std::filesystem::path& path, std::string_view content,
                  platform::Access access) {
    std::filesystem::path temporary = path;
    temporary += temporary_suffix();
    struct Cleanup {
        const std::filesystem::path& file;
        ~Cleanup() { platform::remove_file_quietly(file); }
    } cleanup{temporary};
    // The temporary name means nothing to the user: failures name the target.
    platform::write_new_file(temporary, content, access, path);
    platform::replace_file(temporary, path);
}

void remove_stale_temporaries(const std::filesystem::path& folder, std::chrono::minutes age) {
    try {
        const auto before = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                (std::chrono::system_clock::now() - age).time_since_epoch())
                                .count();
        for (const auto& file : platform::files_in(folder)) {
            if (is_temporary_name(file.name.u8string()) && file.mtime_ns < before)
                platform::remove_file_quietly(folder / file.name);
        }
    } catch (const std::exception&) {
        // A name the system cannot convert, an allocation: the leftovers stay.
    }
}

}  // namespace korvalt
