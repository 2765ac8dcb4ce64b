// How a hand-made Windows proxy setting and a configuration script's answer apply to an
// address: which server for which scheme, in which order, on which port, and what the
// bypass list keeps out (Windows' own rules, loopback included).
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
        // A server named without a port is on port 80, as in Windows (libcurl would
        // take 1080); an IPv6 address keeps its brackets.
        {"https://korvalt.example/", "proxy", "", "http://proxy:80"},
        {"https://korvalt.example/", "[::1]", "", "http://[::1]:80"},
        {"https://korvalt.example/", "[::1]:3128", "", "http://[::1]:3128"},
        {"https://korvalt.example/", "http://proxy/", "", "http://proxy:80"},
        {"https://korvalt.example/", "http=p:3128;https=q", "", "http://q:80"},
        {"http://korvalt.example/", "http=p:3128;https=q", "", "http://p:3128"},
        // SOCKS serves the schemes without a server of their own, on port 1080.
        {"https://korvalt.example/", "socks=s", "", "socks4://s:1080"},
        {"https://korvalt.example/", "socks=s:9050;http=p:3128", "", "socks4://s:9050"},
        {"https://korvalt.example/", "socks=s;https=q:8080", "", "http://q:8080"},
        {"https://localhost/", "socks=s", "", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.url) + " / " + c.servers + " / " + c.bypass);
        EXPECT_EQ(proxy_from_settings(c.url, c.servers, c.bypass), c.proxy);
    }
}

TEST(ProxySettings, AScriptsAnswerIsFollowedInItsOrder) {
    using Ways = std::vector<std::string>;
    const struct {
        const char* answer;
        const char* bypass;
        Ways ways;
    } cases[] = {
        // The script's own form: every entry, DIRECT as a direct connection.
        {"PROXY a:3128; PROXY b:8080; DIRECT", "", {"http://a:3128", "http://b:8080", ""}},
        {"DIRECT; PROXY a:3128", "", {"", "http://a:3128"}},
        {"proxy a;socks b;SOCKS5 c:9050",
         "",
         {"http://a:80", "socks4://b:1080", "socks5://c:9050"}},
        {"HTTPS secure.lan; HTTP [::1]", "", {"https://secure.lan:443", "http://[::1]:80"}},
        // WinHTTP's form: hosts separated by ";" or blanks.
        {"a:3128;b:8080", "", {"http://a:3128", "http://b:8080"}},
        {"a:3128 b", "", {"http://a:3128", "http://b:80"}},
        // Only a direct connection, or nothing: nothing to name.
        {"DIRECT", "", {}},
        {" ; ", "", {}},
        {"", "", {}},
        // A bypassed address goes direct.
        {"PROXY a:3128", "*.example", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.answer) + " / " + c.bypass);
        EXPECT_EQ(proxies_from_script("https://korvalt.example/api/me", c.answer, c.bypass),
                  c.ways);
    }
}

}  // namespace
}  // namespace korvalt::platform
