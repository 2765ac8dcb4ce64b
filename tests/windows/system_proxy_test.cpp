// The user's proxy as Windows' Internet settings keep it (the connection settings in the
// current user's registry, which WinHTTP reads), turned into the proxy for an address.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "platform/proxy.hpp"
#include "platform/windows.hpp"

namespace korvalt::platform {
namespace {

constexpr const wchar_t* CONNECTIONS =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\Connections";

// The "DefaultConnectionSettings" value that Windows' settings write: a version, a
// change counter, the kind flags (1 direct, 2 proxy set by hand, 4 configuration
// script, 8 automatic detection), then the server list, the bypass list and the
// script's address, each as a length and its characters.
std::string connection_settings(std::uint32_t flags, const std::string& servers,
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

class UserProxySettings {
  public:
    explicit UserProxySettings(const std::string& value) {
        EXPECT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, CONNECTIONS, 0, nullptr, 0, KEY_SET_VALUE,
                                  nullptr, &key_, nullptr),
                  ERROR_SUCCESS);
        EXPECT_EQ(RegSetValueExW(key_, L"DefaultConnectionSettings", 0, REG_BINARY,
                                 reinterpret_cast<const BYTE*>(value.data()),
                                 static_cast<DWORD>(value.size())),
                  ERROR_SUCCESS);
    }
    ~UserProxySettings() {
        RegDeleteValueW(key_, L"DefaultConnectionSettings");
        RegCloseKey(key_);
    }
    UserProxySettings(const UserProxySettings&) = delete;
    UserProxySettings& operator=(const UserProxySettings&) = delete;

  private:
    HKEY key_ = nullptr;
};

TEST(WindowsSystemProxy, FollowsTheProxySetByHandInTheUsersSettings) {
    const std::string url = "https://localhost:8766/api/me";
    {
        UserProxySettings settings(connection_settings(1 | 2, "127.0.0.1:3128", "<-loopback>"));
        EXPECT_EQ(system_proxy(url), "http://127.0.0.1:3128");
        EXPECT_EQ(system_proxy("https://korvalt.example/"), "http://127.0.0.1:3128");
    }
    {
        // Without <-loopback> this computer's own addresses go direct, as in Windows.
        UserProxySettings settings(connection_settings(1 | 2, "https=127.0.0.1:3128", ""));
        EXPECT_EQ(system_proxy(url), std::nullopt);
        EXPECT_EQ(system_proxy("https://korvalt.example/"), "http://127.0.0.1:3128");
    }
    {
        // Direct only: the server list is kept by Windows but not in use.
        UserProxySettings settings(connection_settings(1, "127.0.0.1:3128", "<-loopback>"));
        EXPECT_EQ(system_proxy(url), std::nullopt);
    }
}

}  // namespace
}  // namespace korvalt::platform
