#include "sync/atomic_write.hpp"

#include "sync/crypto.hpp"

namespace korvalt {

void atomic_write(const std::filesystem::path& path, std::string_view content,
                  platform::Access access) {
    std::string suffix = random_hex(6);
    suffix.insert(suffix.begin(), '.');
    suffix.append(".tmp");
    std::filesystem::path temporary = path;
    temporary += suffix;
    struct Cleanup {
        const std::filesystem::path& file;
        ~Cleanup() { platform::remove_file_quietly(file); }
    } cleanup{temporary};
    platform::write_new_file(temporary, content, access);
    platform::replace_file(temporary, path);
}

}  // namespace korvalt
