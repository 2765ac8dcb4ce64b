#include "platform/proxy.hpp"

namespace korvalt::platform {

// libcurl reads https_proxy, HTTPS_PROXY and NO_PROXY itself when it is told no proxy.
std::optional<std::string> system_proxy(const std::string&) {
    return std::nullopt;
}

}  // namespace korvalt::platform
