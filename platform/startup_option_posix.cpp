// The logon option on Linux: an XDG autostart entry, which the desktop session
// starts when the user signs in.
#include <system_error>

#include "platform/atomic_write.hpp"
#include "platform/errors.hpp"
#include "platform/startup.hpp"

namespace korvalt::platform {

void create_startup_shortcut(const std::filesystem::path& executable) {
    const std::filesystem::path entry = startup_shortcut();
    std::error_code error;
    std::filesystem::create_directories(entry.parent_path(), error);
    if (error) throw_os_error(error.value(), entry.parent_path().string());
    // Whole or not at all: the session never reads half an entry.
    atomic_write(entry, autostart_entry(executable));
}

}  // namespace korvalt::platform
