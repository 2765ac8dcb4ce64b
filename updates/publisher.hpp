// Updates only from the program's own publisher.
//
// A program that carries an Authenticode signature accepts a package only when the
// package carries a valid signature (its digest, a chain to a trusted root) whose
// signer names the code-signing usage and the same publisher as the program's signer:
// the same organisation (O), common name (CN) and country (C) in its subject. Not the
// same certificate: code-signing certificates are renewed every few years with a new
// key, and every installed copy must accept the first release signed after a renewal.
// A build may name further identities (KORVALT_ACCEPTED_PUBLISHERS) for a planned
// change of the publisher's name.
// A program without a signature (a developer build, and every Linux build) accepts any
// package whose size and digest match, as before.
#pragma once

#include <functional>
#include <string_view>
#include <vector>

#include "platform/held_file.hpp"
#include "platform/signature.hpp"

namespace korvalt::updates {

inline constexpr const char* NOT_FROM_PUBLISHER =
    "Le paquet de mise à jour n’est pas signé par l’éditeur de Korvalt Sync.";
// The running program's own signature could not be verified: the package is not to
// blame, and no package can be accepted.
inline constexpr const char* OWN_SIGNATURE_UNVERIFIED =
    "La signature de Korvalt Sync n’a pas pu être vérifiée : mise à jour impossible.";

// The subject names of `text`, one per entry: entries separated by ";", each made of
// "CN=…", "O=…" and optionally "C=…" separated by "," (a backslash keeps the next
// character as it is, "\," a comma in a name). An entry without CN or O, or with
// another attribute, is the ValueError "Éditeur accepté invalide : {entry}".
std::vector<platform::Subject> parse_publishers(std::string_view text);

// The identities this build accepts besides its own signer's: KORVALT_ACCEPTED_PUBLISHERS.
std::vector<platform::Subject> accepted_publishers();

// Where the two signatures come from: the system by default; tests put another
// verifier in its place.
struct PublisherCheck {
    std::function<platform::Signature()> program = platform::program_signature;
    std::function<platform::Signature(const platform::HeldFile&)> package =
        platform::file_signature;
    std::vector<platform::Subject> accepted = accepted_publishers();
};

// Throws ValueError(NOT_FROM_PUBLISHER) unless the running program is unsigned, or
// `package` carries a valid signature whose signer names the code-signing usage and
// has the subject of the program's signer (its CN and O, which must not be empty, and
// its C) or one of `check.accepted`. A program whose own signature the system does not
// accept is not unsigned: it accepts no package, rather than fall back to the unsigned
// rules, and says that its own signature is the trouble (ValueError(OWN_SIGNATURE_UNVERIFIED)).
void check_publisher(const platform::HeldFile& package, const PublisherCheck& check = {});

}  // namespace korvalt::updates
