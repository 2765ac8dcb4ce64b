// Linux builds are never signed, and Linux has no Authenticode check of its own: every
// file reads as unsigned, so updates keep the developer build's rules here.
#include "platform/signature.hpp"

namespace korvalt::platform {

Signature file_signature(const HeldFile&) {
    return {};
}

Signature program_signature() {
    return {};
}

}  // namespace korvalt::platform
