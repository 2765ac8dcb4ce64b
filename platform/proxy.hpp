// The proxy that the system's settings name for an address.
//
// On Windows players set their proxy in the Internet settings (by hand, by a
// configuration script, or by automatic detection), and browsers follow them. On Linux
// the convention is the environment (HTTPS_PROXY, NO_PROXY), which libcurl reads
// itself, so there is nothing for us to add.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace korvalt::platform {

// The ways to reach `url` that the system's settings name, in the order to try them:
// each a proxy as libcurl takes it ("http://host:port", "socks4://host:port"), or an
// empty text for a direct connection (a configuration script's DIRECT between or after
// proxies). An empty list when the settings name no proxy for it: a direct connection,
// or libcurl's own handling of the environment. Windows: the current user's Internet
// settings (a configuration script or automatic detection first, then the proxy set
// by hand with its bypass list). Linux: always empty. Never throws: settings that
// cannot be read name no proxy.
// Windows keeps an answer for an origin for PROXY_ANSWER_LIFETIME, until the computer's
// network changes, or until proxy_failed says a connection through it failed.
std::vector<std::string> system_proxies(const std::string& url);

inline constexpr std::chrono::minutes PROXY_ANSWER_LIFETIME{5};

// A connection to `url` through the ways system_proxies named failed: they are looked
// up again for the next request.
void proxy_failed(const std::string& url);

// Whether a proxy that asks for a login is answered with the current user's own
// session, as browsers do (Windows: Negotiate or NTLM through SSPI, with no user name
// or password of ours). Linux: no, the proxy's address carries its login if it needs
// one.
bool proxy_login_from_session();

// The proxy that a hand-made Windows setting names for `url`: `servers` as Windows
// keeps it ("host:port", or "http=host:port;https=host:port;socks=host:port"), and the
// bypass list `bypass` (";"-separated host patterns with "*", "<local>" for names
// without a dot, and "<-loopback>" to send this computer's own addresses through the
// proxy too, which Windows otherwise never does). A server named without a port is on
// port 80 (1080 for SOCKS), as in Windows; a SOCKS server serves every scheme that has
// no server of its own. Absent: a direct connection.
std::optional<std::string> proxy_from_settings(const std::string& url, const std::string& servers,
                                               const std::string& bypass);

// The ways to reach `url` that a configuration script's answer names, in its order:
// the script's own form ("PROXY a:3128; SOCKS b; DIRECT") or WinHTTP's ("a:3128;b:8080"),
// with the bypass list `bypass` as above (a bypassed address goes direct). Ports as
// above; DIRECT is an empty text. Empty: only a direct connection.
std::vector<std::string> proxies_from_script(const std::string& url, const std::string& answer,
                                             const std::string& bypass);

}  // namespace korvalt::platform
