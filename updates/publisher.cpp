#include "updates/publisher.hpp"

#include "platform/errors.hpp"

namespace korvalt::updates {

void check_publisher(const platform::HeldFile& package, const PublisherCheck& check) {
    using State = platform::Signature::State;
    const platform::Signature program = check.program();
    if (program.state == State::none) return;
    const platform::Signature signed_by = check.package(package);
    if (program.state != State::valid || signed_by.state != State::valid ||
        signed_by.signer.empty() || signed_by.signer != program.signer) {
        throw ValueError(NOT_FROM_PUBLISHER);
    }
}

}  // namespace korvalt::updates
