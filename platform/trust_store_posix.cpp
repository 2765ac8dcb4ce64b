#include "platform/trust_store.hpp"

namespace korvalt::platform {

std::string system_root_certificates() {
    return {};
}

}  // namespace korvalt::platform
