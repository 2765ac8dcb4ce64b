// Where the logon shortcut lives on Linux: the XDG autostart folder.
#include <gtest/gtest.h>

#include "platform/startup.hpp"
#include "tests/support/temp_dir.hpp"

namespace korvalt::platform {
namespace {

TEST(StartupShortcut, XdgAutostartEntry) {
    test::ScopedEnv home("HOME", "/home/joueur");
    const std::filesystem::path fallback = "/home/joueur/.config/autostart/Korvalt Sync.desktop";
    struct Case {
        const char* config_home;
        std::filesystem::path expected;
    };
    const Case cases[] = {
        {"/srv/config", "/srv/config/autostart/Korvalt Sync.desktop"},
        {nullptr, fallback},
        {"", fallback},
        {"relative/config", fallback},  // ignored, as the XDG rules say
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.config_home == nullptr ? "(unset)" : c.config_home);
        test::ScopedEnv config("XDG_CONFIG_HOME", c.config_home);
        EXPECT_EQ(startup_shortcut(), c.expected);
    }
}

}  // namespace
}  // namespace korvalt::platform
