#include "sync/origin.hpp"

#include <algorithm>
#include <cctype>

namespace korvalt {
namespace {

std::string lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

// The host name inside an authority "[user[:password]@]host[:port]".
std::string host_of(std::string_view host_port) {
    if (host_port.starts_with('[')) {
        auto close = host_port.find(']');
        return lower(host_port.substr(
            1, close == std::string_view::npos ? std::string_view::npos : close - 1));
    }
    return lower(host_port.substr(0, host_port.find(':')));
}

}  // namespace

std::string strip_trailing_slashes(std::string_view text) {
    while (text.ends_with('/')) text.remove_suffix(1);
    return std::string(text);
}

bool is_valid_origin(std::string_view origin) {
    // URL parts as a generic URL parser splits them: scheme ":" "//" authority path ? query #
    // fragment
    const auto colon = origin.find(':');
    if (colon == std::string_view::npos || colon == 0) return false;
    const std::string scheme = lower(origin.substr(0, colon));
    if (!std::isalpha(static_cast<unsigned char>(scheme[0])) ||
        !std::all_of(scheme.begin(), scheme.end(), [](unsigned char c) {
            return std::isalnum(c) || c == '+' || c == '-' || c == '.';
        })) {
        return false;
    }
    std::string_view rest = origin.substr(colon + 1);
    if (!rest.starts_with("//")) return false;  // no authority at all
    rest.remove_prefix(2);
    const auto authority_end = rest.find_first_of("/?#");
    const std::string_view authority = rest.substr(0, authority_end);
    const std::string_view after =
        authority_end == std::string_view::npos ? std::string_view() : rest.substr(authority_end);
    if (authority.empty()) return false;
    if (!after.empty()) return false;  // a path, a query or a fragment (even an empty "?" or "#")

    std::string_view host_port = authority;
    if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
        // User info: refused when a user name or a password is present and not empty.
        const std::string_view user_info = authority.substr(0, at);
        const auto split = user_info.find(':');
        const std::string_view user = user_info.substr(0, split);
        const std::string_view password =
            split == std::string_view::npos ? std::string_view() : user_info.substr(split + 1);
        if (!user.empty() || !password.empty()) return false;
        host_port = authority.substr(at + 1);
    }
    if (scheme == "https") return true;
    if (scheme != "http") return false;
    const std::string host = host_of(host_port);
    return host == "localhost" || host == "127.0.0.1";
}

}  // namespace korvalt
