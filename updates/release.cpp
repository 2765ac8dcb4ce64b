/*
 * Checks the description of a release and answers questions about it: whether it is newer than
 * this build, and which page a Linux user should open. validate_release tests the fields in turn
 * and throws a ValueError with a message of its own for the first that fails. is_newer reads the
 * version without looking for it first, so it belongs after validate_release; the Linux page
 * functions accept any JSON value and fall back to a fixed page.
 */
#include "updates/release.hpp"

#include <algorithm>
#include <string_view>

#include "platform/errors.hpp"

namespace korvalt::updates {
namespace {

constexpr const char* BAD_DESCRIPTION = "Description de mise à jour invalide.";
constexpr const char* BAD_VERSION = "Version de mise à jour invalide.";
constexpr const char* BAD_PATH = "Adresse de mise à jour invalide.";
constexpr const char* BAD_DIGEST = "Empreinte de mise à jour invalide.";
constexpr const char* BAD_SIZE = "Taille de mise à jour invalide.";

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// Exactly 64 lower-case hexadecimal digits; an upper-case "A" is refused, not converted.
bool is_digest(const Json& value) {
    if (!value.is_string()) return false;
    const auto& text = value.get_ref<const std::string&>();
    if (text.size() != 64) return false;
    for (char c : text) {
        if (!is_digit(c) && !(c >= 'a' && c <= 'f')) return false;
    }
    return true;
}

bool is_size(const Json& value) {
    // A JSON integer only: booleans and 5.0 or 5e0 are other types in the decoded value.
    if (value.is_number_unsigned()) {
        const auto size = value.get<std::uint64_t>();
        return size >= 1 && size <= static_cast<std::uint64_t>(MAX_INSTALLER);
    }
    if (value.is_number_integer()) {
        const auto size = value.get<std::int64_t>();
        return size >= 1 && size <= MAX_INSTALLER;
    }
    return false;
}

}  // namespace

// Reads one number per slot of Version, separated by single dots, with nothing before or after.
// Leading zeros are accepted and vanish in the number: "01" and "1" both give 1.
Version version_tuple(const Json& value) {
    if (!value.is_string()) throw ValueError(BAD_VERSION);
    const std::string_view text = value.get_ref<const std::string&>();
    Version version{};
    std::size_t at = 0;
    for (std::size_t group = 0; group < version.size(); ++group) {
        if (group > 0) {
            if (at >= text.size() || text[at] != '.') throw ValueError(BAD_VERSION);
            ++at;
        }
        const std::size_t start = at;
        std::uint32_t number = 0;
        // Five digits at most, so a group never exceeds 99999 and cannot overflow 32 bits. A sixth
        // digit is left unread and refused just below.
        while (at < text.size() && is_digit(text[at]) && at - start < 5) {
            number = number * 10 + static_cast<std::uint32_t>(text[at] - '0');
            ++at;
        }
        if (at == start || (at < text.size() && is_digit(text[at]))) throw ValueError(BAD_VERSION);
        version[group] = number;
    }
    if (at != text.size()) throw ValueError(BAD_VERSION);
    return version;
}

const Json& validate_release(const Json& release) {
    // A text that is not Unicode (a lone surrogate escape, which JSON lets through)
    // could never be written into the staging folder: refused with the whole.
    if (!release.is_object() || !has_valid_texts(release)) throw ValueError(BAD_DESCRIPTION);
    const auto version = release.find("version");
    if (version == release.end()) throw ValueError(BAD_VERSION);
    // Called for its exception alone. It must precede the path check, which reads the version as a
    // string and relies on it holding only digits and dots.
    version_tuple(*version);
    const auto path = release.find("path");
    // Built from the version as written, not from its numbers: for "0.01.13" the path must contain
    // "0.01.13" too.
    const std::string expected =
        "/downloads/Korvalt-Sync-" + version->get<std::string>() + "-Windows-x64.msi";
    if (path == release.end() || !path->is_string() ||
        path->get_ref<const std::string&>() != expected) {
        throw ValueError(BAD_PATH);
    }
    const auto digest = release.find("sha256");
    if (digest == release.end() || !is_digest(*digest)) throw ValueError(BAD_DIGEST);
    const auto size = release.find("size");
    if (size == release.end() || !is_size(*size)) throw ValueError(BAD_SIZE);
    return release;
}

bool is_newer(const Json& release) {
    // Compares numbers rather than text, so a group of 10 ranks above 9. An equal version is not
    // newer.
    return version_tuple(release.at("version")) > version_tuple(VERSION);
}

bool names_linux_page(const Json& release) {
    const auto page = release.is_object() ? release.find("linux_page") : release.end();
    if (page == release.end() || !page->is_string()) return false;
    const auto& path = page->get_ref<const std::string&>();
    // The length test comes first because path[1] is read after it. "/a" passes; "/" and "//a" do
    // not. The character test leaves printable ASCII without space, quote or backslash.
    return path.size() >= 2 && path.size() <= 2000 && path[0] == '/' && path[1] != '/' &&
           std::all_of(path.begin(), path.end(),
                       [](char c) { return c > ' ' && c < 0x7f && c != '"' && c != '\\'; });
}

// The page brings its own leading slash, so `site` is expected without a trailing one. A missing
// or refused "linux_page" gives the guide's address, not an error.
std::string linux_download_page(const Json& release, const std::string& site) {
    std::string page = site;
    page += names_linux_page(release) ? release.at("linux_page").get_ref<const std::string&>()
                                      : std::string_view("/guide/synchronisation");
    return page;
}

}  // namespace korvalt::updates
