/*
 * Replaces a file whole by writing the content under a temporary name beside the target, then
 * renaming it over the target. The random digits in that name keep concurrent writers apart. A
 * separate sweep deletes leftovers of the same name pattern once they are older than a given age,
 * so the name builder and the name test must stay in step.
 */
#include "sync/atomic_write.hpp"

#include <algorithm>

#include "sync/crypto.hpp"
#include "sync/paths.hpp"

namespace korvalt {
namespace {

// "<name>.<12 lowercase hex>.tmp" with a name of at least one character.
bool is_temporary_name(const std::string& name) {
    // For "a.0123456789ab.tmp", 18 characters, TAIL is 17 and the dot is looked for at index 1; a
    // 17-character name has nothing before that dot and is refused.
    constexpr std::size_t TAIL = 1 + 12 + 4;  // ".<hex>.tmp"
    if (name.size() <= TAIL || !name.ends_with(".tmp") || name[name.size() - TAIL] != '.') {
        return false;
    }
    const auto hex = std::string_view(name).substr(name.size() - TAIL + 1, 12);
    return std::all_of(hex.begin(), hex.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

}  // namespace

void atomic_write(const std::filesystem::path& path, std::string_view content,
                  platform::Access access) {
    // Six random bytes give the 12 digits that is_temporary_name expects.
    std::string suffix = random_hex(6);
    suffix.insert(suffix.begin(), '.');
    suffix.append(".tmp");
    std::filesystem::path temporary = path;
    temporary += suffix;
    // Declared before the write so that a half-written file is removed when either step below
    // throws. It refers to `temporary`, which is declared earlier and so outlives it. After a
    // successful rename the name is gone and nothing is left to remove.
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
        std::error_code error;
        const auto before = std::filesystem::file_time_type::clock::now() - age;
        for (auto entry = std::filesystem::directory_iterator(folder, error);
             !error && entry != std::filesystem::directory_iterator(); entry.increment(error)) {
            // Kept apart from `error`, so one unreadable entry is skipped without ending the walk.
            std::error_code ignored;
            if (!entry->is_regular_file(ignored) ||
                !is_temporary_name(path_text(entry->path().filename()))) {
                continue;
            }
            // On failure the time returned is the minimum, which would count as very old, hence
            // the test of the error first.
            const auto written = entry->last_write_time(ignored);
            if (!ignored && written < before) platform::remove_file_quietly(entry->path());
        }
    } catch (const std::exception&) {
        // A name the system cannot convert, an allocation: the leftovers stay.
    }
}

}  // namespace korvalt
