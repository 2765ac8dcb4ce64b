/*
 * Works out the autostart entry's path from the environment on each call and takes the option's
 * state from whether a regular file stands there; nothing is cached.
 */
#include <system_error>

#include "platform/environment.hpp"
#include "platform/errors.hpp"
#include "platform/startup.hpp"

namespace korvalt::platform {

std::filesystem::path startup_shortcut() {
    // The XDG base directory rules ignore a relative XDG_CONFIG_HOME.
    std::filesystem::path config;
    if (auto value = get_env("XDG_CONFIG_HOME");
        value && !value->empty() && value->front() == '/') {
        config = *value;
    } else {
        config = home_dir() / ".config";
    }
    return config / "autostart" / "Korvalt Sync.desktop";
}

bool startup_enabled() {
    try {
        std::error_code error;
        // With the error_code overload a failed look-up reads as off instead of throwing; so does
        // a directory of that name.
        return std::filesystem::is_regular_file(startup_shortcut(), error);
    } catch (const OsError&) {
        return false;
    }
}

void forget_startup_refusal() noexcept {}

const char* startup_option_text() {
    return "Démarrer en arrière-plan à l’ouverture de session";
}

}  // namespace korvalt::platform
