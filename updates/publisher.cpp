#include "updates/publisher.hpp"

#include "platform/errors.hpp"

namespace korvalt::updates {

void check_publisher(const platform::HeldFile& package, const PublisherCheck& check) {
    using State = platform::Signature::State;
    const platform::Signature program = check.program();
    if (program.state == State::none) return;
    if (program.state != State::valid) throw ValueError(OWN_SIGNATURE_UNVERIFIED);
    const platform::Signature signed_by = check.package(package);
    if (signed_by.state != State::valid || signed_by.signer.empty() ||
        signed_by.signer != program.signer) {
        throw ValueError(NOT_FROM_PUBLISHER);
    }
}

}  // namespace korvalt::updates
