/*
 * Returns a copy of the carried bundle; no system store is read.
 */
#include "platform/trust_store.hpp"

namespace korvalt::platform {

std::string trusted_roots(const std::string& carried) {
    return carried;
}

}  // namespace korvalt::platform
