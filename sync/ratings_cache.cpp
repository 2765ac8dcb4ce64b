/*
 * Turns the service's rating rows into Lua assignments and replaces the addon's cache with them.
 * cache_ratings reads the current file, insists on its header, has cache_text build the whole new
 * text, and writes only if the two differ. Every row is checked before the write, so one bad row
 * leaves the old file as it was.
 */
#include "sync/ratings_cache.hpp"

#include <charconv>
#include <cstdint>
#include <optional>

#include "platform/atomic_write.hpp"
#include "platform/errors.hpp"
#include "platform/files.hpp"
#include "sync/paths.hpp"

namespace korvalt {
namespace {

// Counted in UTF-8 bytes, not characters: 96 bytes hold 48 two-byte letters.
constexpr std::size_t MAX_NAME_BYTES = 96;
constexpr std::uint64_t MAX_PHOENIX = 500;

[[noreturn]] void invalid_row() {
    throw ValueError("Cote en ligne invalide.");
}

// A JSON integer (not 7.0, 7e0 or a boolean) that is zero or more.
std::uint64_t whole(const Json& row, const char* member) {
    auto found = row.find(member);
    if (found == row.end()) invalid_row();
    if (found->is_number_unsigned()) return found->get<std::uint64_t>();
    // A parsed integer of zero or more is already unsigned; a signed one comes from a value built
    // in code.
    if (found->is_number_integer() && found->get<std::int64_t>() >= 0) {
        return static_cast<std::uint64_t>(found->get<std::int64_t>());
    }
    invalid_row();
}

void append_number(std::string& out, std::uint64_t value) {
    // The largest 64-bit value has 20 digits, so to_chars has room and its error can be ignored.
    char digits[24];
    auto [end, error] = std::to_chars(digits, digits + sizeof digits, value);
    (void)error;
    out.append(digits, end);
}

void append_lua_string(std::string& out, std::string_view text) {
    out += '"';
    for (unsigned char byte : text) {
        // Byte 65 gives \065: 65 / 100 is 0, 65 / 10 % 10 is 6, 65 % 10 is 5. Quotes, backslashes
        // and line feeds are escaped as well, so none can end the literal. The array has no
        // terminating null, hence the length given to append.
        const char escape[4] = {'\\', static_cast<char>('0' + byte / 100),
                                static_cast<char>('0' + byte / 10 % 10),
                                static_cast<char>('0' + byte % 10)};
        out.append(escape, 4);
    }
    out += '"';
}

// Appends the row's line with its line feed, or throws at an invalid row.
void append_row(std::string& out, const Json& row) {
    if (!row.is_object()) invalid_row();
    const std::uint64_t region = whole(row, "region");
    auto name = row.find("name");
    if (name == row.end() || !name->is_string()) invalid_row();
    const auto& text = name->get_ref<const std::string&>();
    // A lone surrogate escape arrives as generalised UTF-8 and cannot be written.
    if (text.empty() || text.size() > MAX_NAME_BYTES || !is_valid_utf8(text)) invalid_row();
    const std::uint64_t rating = whole(row, "rating");
    const std::uint64_t played = whole(row, "played");
    std::uint64_t phoenix = 0;
    // An absent phoenix counts as 0, but a null one is refused by whole. 500 passes, 501 does not.
    if (row.contains("phoenix")) {
        phoenix = whole(row, "phoenix");
        if (phoenix > MAX_PHOENIX) invalid_row();
    }
    // Nothing is appended until the whole row has passed. Region 3, name "Al", rating 1500 and
    // played 12 give D.online["3:" .. D.key("\065\108")] = { rating = 1500, played = 12, phoenix =
    // 0 }.
    out += "D.online[\"";
    append_number(out, region);
    out += ":\" .. D.key(";
    append_lua_string(out, text);
    out += ")] = { rating = ";
    append_number(out, rating);
    out += ", played = ";
    append_number(out, played);
    out += ", phoenix = ";
    append_number(out, phoenix);
    out += " }\n";
}

// CR LF and lone CR read as one line feed.
std::string translate_line_ends(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') {
            out += '\n';
            if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

}  // namespace

std::string lua_string(std::string_view text) {
    std::string literal;
    literal.reserve(text.size() * 4 + 2);
    append_lua_string(literal, text);
    return literal;
}

// An empty array gives an empty table, which clears the old ratings; null or an object throws. The
// header must stay first, or the next cache_ratings would refuse the file.
std::string cache_text(const Json& rows) {
    if (!rows.is_array()) invalid_row();
    std::string text(CACHE_HEADER);
    text += "\nlocal _, D = ...\nD.online = {}\n";
    text.reserve(text.size() + rows.size() * 160);
    for (const auto& row : rows) append_row(text, row);
    return text;
}

bool cache_ratings(const std::filesystem::path& path, const Json& rows) {
    // An absent file is never created, and ends the call before the rows are checked.
    if (!platform::is_file(path)) return false;
    // A game under Program Files: an ordinary user may not write there, and the
    // system's own text does not say what to do about it.
    const auto refused = [&path](const char* verb) {
        return AccessDeniedError("Accès refusé : Korvalt Sync n’a pas le droit " +
                                 std::string(verb) + " Online.lua dans le dossier « " +
                                 path_text(path.parent_path()) +
                                 " ». Donnez à votre compte le droit de modifier ce dossier (un "
                                 "jeu installé dans « Program Files » ne le donne pas).");
    };
    std::string raw;
    try {
        raw = platform::read_file(path);
    } catch (const AccessDeniedError&) {
        throw refused("de lire");
    }
    if (!is_valid_utf8(raw)) throw ValueError("Online.lua n’est pas un texte UTF-8 valide.");
    // With line ends made equal, a file that differs only by CR LF is not rewritten.
    const std::string current = translate_line_ends(raw);
    if (!std::string_view(current).starts_with(CACHE_HEADER)) {
        throw ValueError("Online.lua ne porte pas l’en-tête Korvalt attendu.");
    }
    const std::string wanted = cache_text(rows);
    if (wanted == current) return false;
    try {
        atomic_write(path, wanted);
    } catch (const AccessDeniedError&) {
        throw refused("d’écrire");
    }
    return true;
}

}  // namespace korvalt
