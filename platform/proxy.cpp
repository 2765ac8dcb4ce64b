#include "platform/proxy.hpp"

#include <string_view>
#include <vector>

namespace korvalt::platform {
namespace {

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
    rest = rest.substr(0, rest.find_first_of("/?#"));
    if (const auto at = rest.rfind('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);
    std::string_view host = rest;
    std::string_view port;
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
    address.port = !port.empty() ? std::string(port) : address.scheme == "http" ? "80" : "443";
    return address;
}

// Entries of a Windows list: separated by ";", "," or blanks.
std::vector<std::string> entries(const std::string& list) {
    std::vector<std::string> out;
    std::string current;
    for (char c : list) {
        if (c == ';' || c == ',' || c == ' ' || c == '\t' || c == '\r' || c == '\n') {
            if (!current.empty()) out.push_back(std::move(current));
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
            p = star + 1;
            t = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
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
            loopback_bypassed = false;
        } else if (pattern == "<local>") {
            if (address.host.find('.') == std::string::npos && !address.host.starts_with('['))
                return true;
        } else {
            std::string_view wanted(pattern);
            if (const auto scheme = wanted.find("://"); scheme != std::string_view::npos) {
                if (wanted.substr(0, scheme) != address.scheme) continue;
                wanted.remove_prefix(scheme + 3);
            }
            const bool with_port = !wanted.starts_with('[') ? wanted.find(':') != wanted.npos
                                                            : wanted.find("]:") != wanted.npos;
            if (matches(wanted, with_port ? address.host + ":" + address.port : address.host))
                return true;
        }
    }
    return loopback_bypassed && is_loopback(address.host);
}

}  // namespace

std::optional<std::string> proxy_from_settings(const std::string& url, const std::string& servers,
                                               const std::string& bypass) {
    const Address address = parse(url);
    std::string for_scheme;
    std::string for_all;
    for (const auto& entry : entries(servers)) {
        const auto equals = entry.find('=');
        if (equals == std::string::npos) {
            if (for_all.empty()) for_all = entry;
        } else if (lowered(entry.substr(0, equals)) == address.scheme) {
            for_scheme = entry.substr(equals + 1);
        }
    }
    std::string proxy = !for_scheme.empty() ? for_scheme : for_all;
    if (proxy.empty() || bypassed(address, bypass)) return std::nullopt;
    if (proxy.find("://") == std::string::npos) proxy = "http://" + proxy;
    return proxy;
}

}  // namespace korvalt::platform
