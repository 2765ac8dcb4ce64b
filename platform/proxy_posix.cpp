#include "platform/proxy.hpp"

namespace korvalt::platform {

// libcurl reads https_proxy, HTTPS_PROXY and NO_PROXY itself when it is told no proxy.
std::vector<std::string> system_proxies(const std::string&) {
    return {};
}

void proxy_failed(const std::string&) {}

bool proxy_login_from_session() {
    return false;
}

}  // namespace korvalt::platform
