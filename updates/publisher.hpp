// Updates only from the program's own publisher.
//
// A program that carries an Authenticode signature accepts a package only when the
// package carries a valid signature by the very certificate that signed the program.
// A program without a signature (a developer build, and every Linux build) accepts any
// package whose size and digest match, as before.
#pragma once

#include <functional>

#include "platform/held_file.hpp"
#include "platform/signature.hpp"

namespace korvalt::updates {

inline constexpr const char* NOT_FROM_PUBLISHER =
    "Le paquet de mise à jour n’est pas signé par l’éditeur de Korvalt Sync.";
// The running program's own signature could not be verified: the package is not to
// blame, and no package can be accepted.
inline constexpr const char* OWN_SIGNATURE_UNVERIFIED =
    "La signature de Korvalt Sync n’a pas pu être vérifiée : mise à jour impossible.";

// Where the two signatures come from: the system by default; tests put another
// verifier in its place.
struct PublisherCheck {
    std::function<platform::Signature()> program = platform::program_signature;
    std::function<platform::Signature(const platform::HeldFile&)> package =
        platform::file_signature;
};

// Throws ValueError(NOT_FROM_PUBLISHER) unless the running program is unsigned, or
// `package` carries a valid signature by the certificate that signed the program. A
// program whose own signature the system does not accept is not unsigned: it accepts
// no package, rather than fall back to the unsigned rules, and says that its own
// signature is the trouble (ValueError(OWN_SIGNATURE_UNVERIFIED)).
void check_publisher(const platform::HeldFile& package, const PublisherCheck& check = {});

}  // namespace korvalt::updates
