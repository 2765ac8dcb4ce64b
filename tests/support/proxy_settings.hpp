// The proxy settings of Windows' Internet options as the current user's registry keeps
// them, for tests that set a proxy the way a player does (header only: both the native
// tests and the Windows cross build's use it).
#pragma once

#include <cstdint>
#include <string>

namespace korvalt::test {

// Kinds of connection, combined in the settings' flags.
inline constexpr std::uint32_t PROXY_DIRECT = 1;
inline constexpr std::uint32_t PROXY_BY_HAND = 2;

// Where the settings live, under HKEY_CURRENT_USER, and the value's name.
inline constexpr const char* PROXY_SETTINGS_KEY =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\Connections";
inline constexpr const char* PROXY_SETTINGS_VALUE = "DefaultConnectionSettings";

// The value's bytes: a version, a change counter, the flags, then the server list, the
// bypass list and the configuration script's address, each as a length and its
// characters, and some bytes Windows keeps for itself.
inline std::string connection_settings(std::uint32_t flags, const std::string& servers,
                                       const std::string& bypass) {
    std::string value;
    auto number = [&value](std::uint32_t n) {
        for (int i = 0; i < 4; ++i) value += static_cast<char>((n >> (8 * i)) & 0xff);
    };
    auto text = [&](const std::string& t) {
        number(static_cast<std::uint32_t>(t.size()));
        value += t;
    };
    number(0x46);
    number(1);
    number(flags);
    text(servers);
    text(bypass);
    text("");
    value.append(32, '\0');
    return value;
}

}  // namespace korvalt::test
