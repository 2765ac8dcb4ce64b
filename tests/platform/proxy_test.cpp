// How a hand-made Windows proxy setting applies to an address: which server for which
// scheme, and what the bypass list keeps out (Windows' own rules, loopback included).
#include <gtest/gtest.h>

#include "platform/proxy.hpp"

namespace korvalt::platform {
namespace {

TEST(ProxySettings, ChoosesTheServerForTheSchemeUnlessTheHostIsBypassed) {
    const struct {
        const char* url;
        const char* servers;
        const char* bypass;
        std::optional<std::string> proxy;
    } cases[] = {
        // One server for every scheme, written with or without its own scheme.
        {"https://korvalt.example/api/me", "proxy.lan:3128", "", "http://proxy.lan:3128"},
        {"https://korvalt.example/api/me", "http://proxy.lan:3128", "", "http://proxy.lan:3128"},
        // Per scheme: the https entry, a server for all, or none for this scheme.
        {"https://korvalt.example/", "http=web:80;https=secure:8443", "", "http://secure:8443"},
        {"https://korvalt.example/", "ftp=files:21 proxy.lan:3128", "", "http://proxy.lan:3128"},
        {"https://korvalt.example/", "http=web:80", "", std::nullopt},
        {"https://korvalt.example/", "", "", std::nullopt},
        // The bypass list: patterns with "*" in any letter case, with a port or a scheme,
        // and <local> for names without a dot.
        {"https://sync.Korvalt.example/", "p:1", "*.korvalt.EXAMPLE", std::nullopt},
        {"https://korvalt.example/", "p:1", "*.korvalt.example", "http://p:1"},
        {"https://korvalt.example:8443/", "p:1", "korvalt.example:8443", std::nullopt},
        {"https://korvalt.example/", "p:1", "korvalt.example:8443", "http://p:1"},
        {"https://korvalt.example/", "p:1", "http://korvalt.example", "http://p:1"},
        {"https://korvalt.example/", "p:1", "https://korvalt.example", std::nullopt},
        {"https://intranet/", "p:1", "<local>", std::nullopt},
        {"https://korvalt.example/", "p:1", "<local>", "http://p:1"},
        {"https://10.0.0.7/", "p:1", "10.*;<local>", std::nullopt},
        // This computer never goes through the proxy, unless <-loopback> says so.
        {"https://localhost:8766/", "p:1", "", std::nullopt},
        {"https://127.0.0.1:8766/", "p:1", "", std::nullopt},
        {"https://[::1]:8766/", "p:1", "", std::nullopt},
        {"https://localhost:8766/", "p:1", "<-loopback>", "http://p:1"},
        {"https://127.0.0.1:8766/", "p:1", "<-loopback>;<local>", "http://p:1"},
        // A user name in the address is not the host.
        {"https://me@korvalt.example/", "p:1", "me", "http://p:1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.url) + " / " + c.servers + " / " + c.bypass);
        EXPECT_EQ(proxy_from_settings(c.url, c.servers, c.bypass), c.proxy);
    }
}

}  // namespace
}  // namespace korvalt::platform
