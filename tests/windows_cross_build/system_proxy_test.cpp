// The user's proxy as Windows' Internet settings keep it (the connection settings in the
// current user's registry, which WinHTTP reads), turned into the proxy for an address.
#include <gtest/gtest.h>

#include <string>

#include "platform/proxy.hpp"
#include "platform/windows.hpp"
#include "tests/support/proxy_settings.hpp"

namespace korvalt::platform {
namespace {

using Ways = std::vector<std::string>;

class UserProxySettings {
  public:
    explicit UserProxySettings(const std::string& value) {
        EXPECT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, widen(test::PROXY_SETTINGS_KEY).c_str(), 0,
                                  nullptr, 0, KEY_SET_VALUE, nullptr, &key_, nullptr),
                  ERROR_SUCCESS);
        EXPECT_EQ(RegSetValueExW(key_, widen(test::PROXY_SETTINGS_VALUE).c_str(), 0, REG_BINARY,
                                 reinterpret_cast<const BYTE*>(value.data()),
                                 static_cast<DWORD>(value.size())),
                  ERROR_SUCCESS);
    }
    ~UserProxySettings() {
        RegDeleteValueW(key_, widen(test::PROXY_SETTINGS_VALUE).c_str());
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
        UserProxySettings settings(test::connection_settings(
            test::PROXY_DIRECT | test::PROXY_BY_HAND, "127.0.0.1:3128", "<-loopback>"));
        EXPECT_EQ(system_proxies(url), Ways{"http://127.0.0.1:3128"});
        EXPECT_EQ(system_proxies("https://korvalt.example/"), Ways{"http://127.0.0.1:3128"});
    }
    {
        // Without <-loopback> this computer's own addresses go direct, as in Windows.
        UserProxySettings settings(test::connection_settings(
            test::PROXY_DIRECT | test::PROXY_BY_HAND, "https=127.0.0.1:3128", ""));
        EXPECT_EQ(system_proxies(url), Ways{});
        EXPECT_EQ(system_proxies("https://korvalt.example/"), Ways{"http://127.0.0.1:3128"});
    }
    {
        // Direct only: the server list is kept by Windows but not in use.
        UserProxySettings settings(
            test::connection_settings(test::PROXY_DIRECT, "127.0.0.1:3128", "<-loopback>"));
        EXPECT_EQ(system_proxies(url), Ways{});
    }
}

}  // namespace
}  // namespace korvalt::platform
