/*
 * Turns a proxy setting made by hand, or a configuration script's answer, into proxy addresses for
 * libcurl. Both entry points split the URL into scheme, host and port and hold these against the
 * bypass list; a match means a direct connection, whatever servers are named. Otherwise the text
 * is cut into entries, those that apply are chosen, and a missing scheme or port is filled in. No
 * state is kept between calls, so a result depends on the arguments alone.
 */
#include "platform/proxy.hpp"

#include <algorithm>
#include <string_view>
#include <vector>

namespace korvalt::platform {
namespace {

// Changes only A to Z, whatever the locale, so the bytes of other UTF-8 characters pass through as
// they are.
char lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string lowered(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = lower(c);
    return out;
}

struct Address {
    std::string scheme;  // lower case
    std::string host;    // lower case; an IPv6 address keeps its brackets
    std::string port;    // always set: the scheme's own when the address names none
};

Address parse(const std::string& url) {
    Address address;
    const auto colon = url.find("://");
    address.scheme = lowered(url.substr(0, colon == std::string::npos ? 0 : colon));
    std::string_view rest(url);
    if (colon != std::string::npos) rest.remove_prefix(colon + 3);
    // The path goes before the login is looked for, so that an "@" in a path is not taken for the
    // end of a login.
    rest = rest.substr(0, rest.find_first_of("/?#"));
    if (const auto at = rest.rfind('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);
    std::string_view host = rest;
    std::string_view port;
    // Colons within the brackets belong to the IPv6 address; only one right after "]" starts a
    // port, so "[::1]:81" gives "[::1]" and "81".
    if (rest.starts_with('[')) {
        const auto close = rest.find(']');
        host = rest.substr(0, close == std::string_view::npos ? rest.size() : close + 1);
        if (close != std::string_view::npos && close + 1 < rest.size() && rest[close + 1] == ':')
            port = rest.substr(close + 2);
    } else if (const auto sep = rest.rfind(':'); sep != std::string_view::npos) {
        host = rest.substr(0, sep);
        port = rest.substr(sep + 1);
    }
    address.host = lowered(host);
    // Any scheme but http, a missing one included, falls back to 443.
    address.port = !port.empty() ? std::string(port) : address.scheme == "http" ? "80" : "443";
    return address;
}

// Entries of a Windows list: separated by ";", "," or blanks.
std::vector<std::string> entries(const std::string& list) {
    std::vector<std::string> out;
    std::string current;
    for (char c : list) {
        if (c == ';' || c == ',' || c == ' ' || c == '\t' || c == '\r' || c == '\n') {
            // Separators in a row, or at either end, give no empty entries.
            if (!current.empty()) out.push_back(std::move(current));
            // A moved-from string has no guaranteed content, so it is emptied before the next
            // entry is gathered.
            current.clear();
        } else {
            current += c;
        }
    }
    if (!current.empty()) out.push_back(std::move(current));
    return out;
}

// "*" stands for any run of characters; letter case does not count.
bool matches(std::string_view pattern, std::string_view text) {
    std::size_t p = 0;
    std::size_t t = 0;
    std::size_t star = std::string_view::npos;
    std::size_t resume = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = t;
        } else if (p < pattern.size() && lower(pattern[p]) == lower(text[t])) {
            ++p;
            ++t;
        } else if (star != std::string_view::npos) {
            // On a mismatch the last star takes one more character and the pattern restarts behind
            // it. With "*ab" on "aab", the star first takes nothing, "b" fails on the second "a",
            // then the star takes one "a" and "ab" fits.
            p = star + 1;
            t = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    // The text is used up here; stars left over stand for nothing, but any other character left
    // over means no match.
    return p == pattern.size();
}

bool is_loopback(const std::string& host) {
    return host == "localhost" || host.starts_with("127.") || host == "[::1]";
}

bool bypassed(const Address& address, const std::string& bypass) {
    bool loopback_bypassed = true;
    for (const auto& entry : entries(bypass)) {
        const std::string pattern = lowered(entry);
        if (pattern == "<-loopback>") {
            // Turns off only the implied rule applied at the end; a pattern such as "127.*" still
            // bypasses the proxy.
            loopback_bypassed = false;
        } else if (pattern == "<local>") {
            // An IPv6 address may hold no dot either, but its bracket tells it from a local name.
            if (address.host.find('.') == std::string::npos && !address.host.starts_with('['))
                return true;
        } else {
            std::string_view wanted(pattern);
            if (const auto scheme = wanted.find("://"); scheme != std::string_view::npos) {
                if (wanted.substr(0, scheme) != address.scheme) continue;
                wanted.remove_prefix(scheme + 3);
            }
            // A pattern with a port is held against host and port, one without against the host
            // alone: "*.lan:8080" needs that port, "*.lan" takes any.
            const bool with_port = !wanted.starts_with('[') ? wanted.find(':') != wanted.npos
                                                            : wanted.find("]:") != wanted.npos;
            if (matches(wanted, with_port ? address.host + ":" + address.port : address.host))
                return true;
        }
    }
    return loopback_bypassed && is_loopback(address.host);
}

bool has_port(std::string_view authority) {
    return authority.starts_with('[') ? authority.find("]:") != std::string_view::npos
                                      : authority.find(':') != std::string_view::npos;
}

// `entry` ("host", "host:port", "[::1]", "http://host:port/") as libcurl takes it, with
// `kind` as its scheme when it names none, and the port Windows assumes when it names
// none: 80, 1080 for SOCKS, 443 for a proxy spoken to over HTTPS.
std::string proxy_address(std::string_view entry, std::string kind) {
    if (const auto scheme = entry.find("://"); scheme != std::string_view::npos) {
        kind = lowered(entry.substr(0, scheme));
        entry.remove_prefix(scheme + 3);
    }
    entry = entry.substr(0, entry.find('/'));
    std::string address = kind + "://" + std::string(entry);
    if (!has_port(entry))
        address += kind.starts_with("socks") ? ":1080" : kind == "https" ? ":443" : ":80";
    return address;
}

std::string trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return std::string(text.substr(first, last - first + 1));
}

}  // namespace

std::optional<std::string> proxy_from_settings(const std::string& url, const std::string& servers,
                                               const std::string& bypass) {
    const Address address = parse(url);
    std::string for_scheme;
    std::string for_all;
    std::string socks;
    for (const auto& entry : entries(servers)) {
        const auto equals = entry.find('=');
        if (equals == std::string::npos) {
            // The first entry without "=" counts, while for a scheme named twice the later one
            // replaces the earlier.
            if (for_all.empty()) for_all = entry;
            continue;
        }
        const std::string scheme = lowered(entry.substr(0, equals));
        if (scheme == address.scheme) for_scheme = entry.substr(equals + 1);
        if (scheme == "socks") socks = entry.substr(equals + 1);
    }
    if (bypassed(address, bypass)) return std::nullopt;
    if (!for_scheme.empty()) return proxy_address(for_scheme, "http");
    if (!for_all.empty()) return proxy_address(for_all, "http");
    if (!socks.empty()) return proxy_address(socks, "socks4");
    return std::nullopt;
}

std::vector<std::string> proxies_from_script(const std::string& url, const std::string& answer,
                                             const std::string& bypass) {
    if (bypassed(parse(url), bypass)) return {};
    std::vector<std::string> ways;
    std::string_view rest(answer);
    while (!rest.empty()) {
        const auto end = rest.find(';');
        const std::string item = trimmed(rest.substr(0, end));
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
        if (item.empty()) continue;
        const auto blank = item.find_first_of(" \t");
        const std::string word = lowered(item.substr(0, blank));
        const std::string host = blank == std::string::npos ? "" : trimmed(item.substr(blank));
        if (word == "direct") {
            ways.emplace_back();
        } else if ((word == "proxy" || word == "http") && !host.empty()) {
            ways.push_back(proxy_address(host, "http"));
        } else if (word == "https" && !host.empty()) {
            ways.push_back(proxy_address(host, "https"));
        } else if ((word == "socks" || word == "socks4") && !host.empty()) {
            ways.push_back(proxy_address(host, "socks4"));
        } else if (word == "socks5" && !host.empty()) {
            ways.push_back(proxy_address(host, "socks5"));
        } else if (item.find('=') == std::string::npos) {
            // WinHTTP's form: hosts separated by ";" or blanks.
            for (const auto& each : entries(item)) ways.push_back(proxy_address(each, "http"));
        }
    }
    // Only a direct connection: nothing to say to libcurl.
    if (std::all_of(ways.begin(), ways.end(), [](const std::string& way) { return way.empty(); }))
        return {};
    // At least one proxy is named here; empty texts stay in the list, as their place tells when to
    // try without one.
    return ways;
}

}  // namespace korvalt::platform
