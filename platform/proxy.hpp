// The proxy that the system's settings name for an address.
//
// On Windows players set their proxy in the Internet settings (by hand, by a
// configuration script, or by automatic detection), and browsers follow them. On Linux
// the convention is the environment (HTTPS_PROXY, NO_PROXY), which libcurl reads
// itself, so there is nothing for us to add.
#pragma once

#include <optional>
#include <string>

namespace korvalt::platform {

// The proxy through which `url` is to be reached, as libcurl takes it
// ("http://host:port"), or absent when the system's settings name none for it: a
// direct connection, or libcurl's own handling of the environment. Windows: the
// current user's Internet settings (a configuration script or automatic detection
// first, then the proxy set by hand with its bypass list). Linux: always absent.
// Never throws: settings that cannot be read name no proxy.
std::optional<std::string> system_proxy(const std::string& url);

// The proxy that a hand-made Windows setting names for `url`: `servers` as Windows
// keeps it ("host:port", or "http=host:port;https=host:port;..."), and the bypass list
// `bypass` (";"-separated host patterns with "*", "<local>" for names without a dot,
// and "<-loopback>" to send this computer's own addresses through the proxy too,
// which Windows otherwise never does). Absent: a direct connection.
std::optional<std::string> proxy_from_settings(const std::string& url, const std::string& servers,
                                               const std::string& bypass);

}  // namespace korvalt::platform
