/*
 * Has no alert to offer: requests answer false and stopping does nothing.
 */
#include "platform/attention.hpp"

namespace korvalt::platform {

bool request_attention(std::uintptr_t) noexcept {
    return false;
}

void stop_attention(std::uintptr_t) noexcept {}

}  // namespace korvalt::platform
