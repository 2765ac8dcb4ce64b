#include "updates/publisher.hpp"

#include <algorithm>
#include <string>

#include "journal/journal.hpp"
#include "platform/errors.hpp"
#include "sync/build_config.hpp"

namespace korvalt::updates {
namespace {

bool is_blank(char c) {
    return c == ' ' || c == '\t';
}

// The attributes of one entry, split on unescaped commas, escapes resolved.
std::vector<std::string> attributes_of(std::string_view entry) {
    std::vector<std::string> attributes(1);
    for (std::size_t i = 0; i < entry.size(); ++i) {
        if (entry[i] == '\\' && i + 1 < entry.size()) {
            attributes.back() += entry[++i];
        } else if (entry[i] == ',') {
            attributes.emplace_back();
        } else {
            attributes.back() += entry[i];
        }
    }
    return attributes;
}

std::string trimmed(std::string text) {
    while (!text.empty() && is_blank(text.back())) text.pop_back();
    const auto first = std::find_if_not(text.begin(), text.end(), is_blank);
    return std::string(first, text.end());
}

}  // namespace

std::vector<platform::Subject> parse_publishers(std::string_view text) {
    std::vector<platform::Subject> subjects;
    std::size_t begin = 0;
    while (begin <= text.size()) {
        std::size_t end = text.find(';', begin);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view entry = text.substr(begin, end - begin);
        begin = end + 1;
        if (trimmed(std::string(entry)).empty()) continue;
        const auto refused = [&] {
            return ValueError("Éditeur accepté invalide : " + std::string(entry));
        };
        platform::Subject subject;
        for (const auto& attribute : attributes_of(entry)) {
            const auto equals = attribute.find('=');
            if (equals == std::string::npos) throw refused();
            const std::string key = trimmed(attribute.substr(0, equals));
            const std::string value = trimmed(attribute.substr(equals + 1));
            std::string* field = key == "CN"  ? &subject.common_name
                                 : key == "O" ? &subject.organization
                                 : key == "C" ? &subject.country
                                              : nullptr;
            if (field == nullptr || !field->empty() || value.empty()) throw refused();
            *field = value;
        }
        if (subject.common_name.empty() || subject.organization.empty()) throw refused();
        subjects.push_back(subject);
    }
    return subjects;
}

std::vector<platform::Subject> accepted_publishers() {
    return parse_publishers(build::ACCEPTED_PUBLISHERS);
}

namespace {

std::string subject_text(const platform::Subject& subject) {
    return "CN=" + subject.common_name + ", O=" + subject.organization + ", C=" + subject.country;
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
    const platform::Signature signed_by = check.package(package);
    const platform::Subject& subject = signed_by.subject;
    // A subject without a name identifies no one: any certificate with the same empty
    // fields would pass.
    const bool named = !subject.common_name.empty() && !subject.organization.empty();
    const bool ours =
        subject == program.subject ||
        std::find(check.accepted.begin(), check.accepted.end(), subject) != check.accepted.end();
    const char* refusal = signed_by.state == State::none    ? "le paquet n’est pas signé"
                          : signed_by.state != State::valid ? "sa signature n’est pas valide"
                          : signed_by.signer.empty()        ? "son signataire est sans nom"
                          : !signed_by.code_signing         ? "son certificat ne signe pas de code"
                          : !named                          ? "son éditeur est sans nom"
                          : !ours                           ? "son éditeur n’est pas le nôtre"
                                                            : nullptr;
    if (refusal != nullptr) {
        journal::warning("mise à jour", "paquet refusé : {} (éditeur {} ; le nôtre : {})", refusal,
                         subject_text(subject), subject_text(program.subject));
        throw ValueError(NOT_FROM_PUBLISHER);
    }
    journal::info("mise à jour", "paquet signé par {}", subject_text(subject));
}

}  // namespace korvalt::updates
