#include "platform/environment.hpp"

namespace korvalt::platform {

std::filesystem::path expand_user(const std::filesystem::path& path) {
    const auto text = path.native();
    if (text.empty() || text[0] != '~') return path;
    if (text.size() == 1) return home_dir();
    if (text[1] == '/' || text[1] == std::filesystem::path::preferred_separator) {
        return home_dir() / std::filesystem::path(text.substr(2));
    }
    return path;  // "~user" forms are left alone
}

}  // namespace korvalt::platform
