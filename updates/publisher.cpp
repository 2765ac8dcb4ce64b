/*
 * Decides whether a held package may be installed, by setting its signature against the one on the
 * running program. check_publisher settles the program's own signature first: without one the
 * check ends there, and one that is not valid stops the update. Then the accepted identities are
 * parsed and the package's signature is read, its subject decoded and judged. The outcome is a
 * plain return or a ValueError, with a journal line in either case.
 */
#include "updates/publisher.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "journal/journal.hpp"
#include "platform/errors.hpp"

namespace korvalt::updates {
namespace {

std::string subject_text(const std::optional<Name>& name) {
    return name ? name_text(*name) : std::string("illisible");
}

}  // namespace

void check_publisher(const platform::HeldFile& package, const PublisherCheck& check) {
    using State = platform::Signature::State;
    const platform::Signature program = check.program();
    if (program.state == State::none) {
        journal::info("mise à jour", "éditeur non vérifié : ce programme n’est pas signé");
        return;
    }
    if (program.state != State::valid) {
        journal::error("mise à jour", "la signature de ce programme n’est pas reconnue");
        throw ValueError(OWN_SIGNATURE_UNVERIFIED);
    }
    // Parsed before the package's signature is read, so a text that does not parse stops the
    // update whoever signed the package.
    std::vector<Name> accepted;
    try {
        accepted = parse_publishers(check.accepted);
    } catch (const ValueError& error) {
        journal::error("mise à jour", "éditeurs acceptés illisibles ({}) : aucun paquet accepté",
                       error.what());
        throw;
    }
    const platform::Signature signed_by = check.package(package);
    const std::optional<Name> name = decode_name(signed_by.subject);
    const std::optional<Name> ours = decode_name(program.subject);
    // A name without CN or O identifies no one: any certificate with the same empty
    // fields would pass.
    const bool named = name && names_someone(*name);
    // The program's own subject is compared as raw bytes, the accepted entries by attributes in
    // any order. An entry can therefore match even when the program's subject does not decode.
    const bool same =
        (ours && names_someone(*ours) && signed_by.subject == program.subject) ||
        (name && std::any_of(accepted.begin(), accepted.end(), [&](const Name& identity) {
             return same_attributes(*name, identity);
         }));
    // The first condition that holds gives the reason, so an unsigned package is reported as
    // unsigned, not as nameless. nullptr remains only when every test has passed.
    const char* refusal = signed_by.state == State::none    ? "le paquet n’est pas signé"
                          : signed_by.state != State::valid ? "sa signature n’est pas valide"
                          : signed_by.signer.empty()        ? "son signataire est sans nom"
                          : !signed_by.code_signing         ? "son certificat ne signe pas de code"
                          : !named                          ? "son éditeur est sans nom"
                          : !same                           ? "son éditeur n’est pas le nôtre"
                                                            : nullptr;
    if (refusal != nullptr) {
        journal::warning("mise à jour", "paquet refusé : {} (éditeur {} ; le nôtre : {})", refusal,
                         subject_text(name), subject_text(ours));
        throw ValueError(NOT_FROM_PUBLISHER);
    }
    journal::info("mise à jour", "paquet signé par {}", subject_text(name));
}

}  // namespace korvalt::updates
