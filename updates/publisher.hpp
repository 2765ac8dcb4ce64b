// Updates only from the program's own publisher.
//
// A program that carries an Authenticode signature accepts a package only when the
// package carries a valid signature (its digest, a chain to a trusted root) whose
// signer names the code-signing usage and the same publisher as the program's signer:
// the same subject name, whole and as encoded, byte for byte. Not the same
// certificate: code-signing certificates are renewed every few years with a new key,
// and every installed copy must accept the first release signed after a renewal, whose
// subject the authority writes as before. Not some of its attributes either: another
// company of the same CN, O and C (in another town, with another registration number)
// gets its own certificate from any trusted authority.
// A build may name further identities (KORVALT_ACCEPTED_PUBLISHERS) for a planned
// change of the publisher's name, each a whole name (updates/publisher_name.hpp).
// A program without a signature (a developer build, and every Linux build) accepts any
// package whose size and digest match, as before.
#pragma once

#include <functional>
#include <string>

#include "platform/held_file.hpp"
#include "platform/signature.hpp"
#include "sync/build_config.hpp"
#include "updates/publisher_name.hpp"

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
    // The identities accepted besides the program's own signer, as the setting's text
    // (parse_publishers): this build's KORVALT_ACCEPTED_PUBLISHERS by default. Read by
    // check_publisher, so that a text the parser refuses refuses the update with the
    // parser's text rather than fail wherever these options are made.
    std::string accepted = build::ACCEPTED_PUBLISHERS;
};

// Throws ValueError(NOT_FROM_PUBLISHER) unless the running program is unsigned, or
// `package` carries a valid signature whose signer names the code-signing usage and
// has the subject name of the program's signer, as encoded (one with a CN and an O
// that are not empty), or one with the same attributes as an entry of
// `check.accepted`. A program whose own signature the system does not accept is not
// unsigned: it accepts no package, rather than fall back to the unsigned rules, and
// says that its own signature is the trouble (ValueError(OWN_SIGNATURE_UNVERIFIED)).
// A signed program whose `check.accepted` does not parse accepts no package either:
// the parser's ValueError ("Éditeur accepté invalide : …").
void check_publisher(const platform::HeldFile& package, const PublisherCheck& check = {});

}  // namespace korvalt::updates
