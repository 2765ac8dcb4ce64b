// The release description rules, on descriptions decoded from any reply and on the
// whole input taken as a version text. Whatever passes must be safe to use as the
// download and staging use it: a version of three groups, a package name that is one
// plain file name, a size within limits, and a description that writes back as ASCII
// JSON text that reads back the same, its numbers written as they came.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.hpp"
#include "platform/errors.hpp"
#include "sync/json.hpp"
#include "updates/release.hpp"
#include "updates/staging.hpp"

namespace {

using korvalt::Json;
using korvalt::updates::Version;

// The version format read the plain way: three groups of 1 to 5 digits between dots.
std::optional<Version> reference_version(std::string_view text) {
    Version version{};
    for (std::size_t group = 0; group < 3; ++group) {
        if (group > 0) {
            if (!text.starts_with('.')) return std::nullopt;
            text.remove_prefix(1);
        }
        std::size_t digits = 0;
        while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
        if (digits == 0 || digits > 5) return std::nullopt;
        std::uint32_t value = 0;
        for (std::size_t i = 0; i < digits; ++i) value = value * 10 + (text[i] - '0');
        version[group] = value;
        text.remove_prefix(digits);
    }
    if (!text.empty()) return std::nullopt;
    return version;
}

std::optional<Version> tuple_of(const Json& value) {
    try {
        return korvalt::updates::version_tuple(value);
    } catch (const korvalt::ValueError& error) {
        FUZZ_CHECK(std::string_view(error.what()) == "Version de mise à jour invalide.");
        return std::nullopt;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);

    const auto as_version = tuple_of(Json(std::string(input)));
    FUZZ_CHECK(as_version == reference_version(input));

    Json release;
    try {
        release = korvalt::decode_json(input, korvalt::Numbers::as_sent);
    } catch (const korvalt::ValueError&) {
        return 0;
    }
    try {
        FUZZ_CHECK(&korvalt::updates::validate_release(release) == &release);
    } catch (const korvalt::ValueError& error) {
        const std::string_view message = error.what();
        FUZZ_CHECK(message == "Description de mise à jour invalide." ||
                   message == "Version de mise à jour invalide." ||
                   message == "Adresse de mise à jour invalide." ||
                   message == "Empreinte de mise à jour invalide." ||
                   message == "Taille de mise à jour invalide.");
        return 0;
    }

    const auto& version = release["version"].get_ref<const std::string&>();
    FUZZ_CHECK(reference_version(version).has_value());
    const std::string package = korvalt::updates::package_name(release);
    FUZZ_CHECK(package == "Korvalt-Sync-" + version + "-Windows-x64.msi");
    FUZZ_CHECK(package.find_first_of("/\\:") == std::string::npos);
    const auto bytes = release["size"].get<std::uint64_t>();
    FUZZ_CHECK(bytes >= 1 && bytes <= static_cast<std::uint64_t>(korvalt::updates::MAX_INSTALLER));
    FUZZ_CHECK(release["sha256"].get_ref<const std::string&>().size() == 64);
    (void)korvalt::updates::is_newer(release);

    // release.json as the staging writes it: whatever passed the rules can be written,
    // in ASCII, and reads back as the same description, numbers as they were written.
    const std::string text = korvalt::encode_json_ascii(release);
    for (unsigned char c : text) FUZZ_CHECK(c < 0x80);
    const Json again = korvalt::decode_json(text, korvalt::Numbers::as_sent);
    FUZZ_CHECK(again == release);
    FUZZ_CHECK(korvalt::encode_json_ascii(again) == text);
    return 0;
}
