// Rating rows into the cache text, and the rewrite of an existing Online.lua.
//
// The input is the current Online.lua, four zero bytes, then the service's reply
// (without the separator: a fresh cache file and the whole input as the reply). Every
// line written must read back as the row it came from, every refused reply must be
// refused for a row that breaks a rule, and the file on disk is always either left
// byte for byte as it was or holds exactly the new text, with nothing beside it.
#include <sys/stat.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.hpp"
#include "platform/errors.hpp"
#include "sync/json.hpp"
#include "sync/ratings_cache.hpp"

namespace {

using korvalt::Json;
namespace fs = std::filesystem;

// Spelled out here instead of being built from CACHE_HEADER, so a change to the opening lines that
// cache_text writes fails the check until this copy follows.
constexpr std::string_view FIXED = "-- Korvalt companion cache.\nlocal _, D = ...\nD.online = {}\n";

// A JSON integer of zero or more.
std::optional<std::uint64_t> whole(const Json& row, const char* member) {
    const auto found = row.find(member);
    if (found == row.end()) return std::nullopt;
    if (found->is_number_unsigned()) return found->get<std::uint64_t>();
    // A signed value counts when it is zero or more; -1, 1.5, true and a text all end as absent.
    if (found->is_number_integer() && found->get<std::int64_t>() >= 0) {
        return static_cast<std::uint64_t>(found->get<std::int64_t>());
    }
    return std::nullopt;
}

// A second statement of the rules for a row, held against what cache_text accepts; the two must
// change together. Region, rating and played have no upper limit of their own here.
bool row_is_valid(const Json& row) {
    if (!row.is_object() || !whole(row, "region") || !whole(row, "rating") ||
        !whole(row, "played")) {
        return false;
    }
    const auto name = row.find("name");
    if (name == row.end() || !name->is_string()) return false;
    const auto& text = name->get_ref<const std::string&>();
    // The limit counts bytes, not characters: 48 letters "é" take 96 bytes and pass, 49 do not.
    if (text.empty() || text.size() > 96 || !korvalt::is_valid_utf8(text)) return false;
    // The member may be missing, but once present it must be a whole number from 0 to 500; null is
    // refused.
    if (row.contains("phoenix")) {
        const auto phoenix = whole(row, "phoenix");
        if (!phoenix || *phoenix > 500) return false;
    }
    return true;
}

// Reads `digits` decimal digits without sign or leading zero from `line` at `at`.
std::optional<std::uint64_t> number_at(std::string_view line, std::size_t& at) {
    const std::size_t start = at;
    std::uint64_t value = 0;
    while (at < line.size() && line[at] >= '0' && line[at] <= '9') {
        value = value * 10 + static_cast<std::uint64_t>(line[at] - '0');
        ++at;
    }
    // "0" passes, while "07" and an empty run of digits do not. Twenty digits is the length of
    // 18446744073709551615, the largest 64-bit value. After a refusal `at` has already moved, so
    // the caller has to give up on the line.
    if (at == start || at - start > 20 || (line[start] == '0' && at - start > 1))
        return std::nullopt;
    return value;
}

// Moves `at` only on a match. `at` must not lie beyond the end of the line, or substr throws.
bool literal_at(std::string_view line, std::size_t& at, std::string_view literal) {
    if (line.substr(at, literal.size()) != literal) return false;
    at += literal.size();
    return true;
}

// Checks that `line` is the cache line of the valid row `row`.
bool line_matches(std::string_view line, const Json& row) {
    // One cursor walks the whole line, such as D.online["3:" .. D.key("\065\098")] = { rating =
    // 1500, played = 12, phoenix = 0 }. The row must have passed row_is_valid, since the results
    // of whole() are dereferenced unchecked.
    std::size_t at = 0;
    if (!literal_at(line, at, "D.online[\"")) return false;
    const auto region = number_at(line, at);
    if (!region || *region != *whole(row, "region")) return false;
    if (!literal_at(line, at, ":\" .. D.key(\"")) return false;
    std::string name;
    // Each byte of the name is a backslash and three decimal digits: "A" is \065, and "é" is
    // \195\169. A byte written any other way ends the loop, and the checks after it then fail.
    while (at < line.size() && line[at] == '\\') {
        if (at + 4 > line.size()) return false;
        int byte = 0;
        for (int k = 1; k <= 3; ++k) {
            const char digit = line[at + k];
            if (digit < '0' || digit > '9') return false;
            byte = byte * 10 + (digit - '0');
        }
        // Three digits can spell up to 999, which no byte can hold.
        if (byte > 255) return false;
        name += static_cast<char>(byte);
        at += 4;
    }
    if (name != row["name"].get_ref<const std::string&>()) return false;
    if (!literal_at(line, at, "\")] = { rating = ")) return false;
    const auto rating = number_at(line, at);
    if (!rating || *rating != *whole(row, "rating")) return false;
    if (!literal_at(line, at, ", played = ")) return false;
    const auto played = number_at(line, at);
    if (!played || *played != *whole(row, "played")) return false;
    if (!literal_at(line, at, ", phoenix = ")) return false;
    const auto phoenix = number_at(line, at);
    // A row without the member is written with phoenix = 0.
    const std::uint64_t expected = row.contains("phoenix") ? *whole(row, "phoenix") : 0;
    if (!phoenix || *phoenix != expected) return false;
    return literal_at(line, at, " }") && at == line.size();
}

// Turns CRLF and a lone CR into LF, so "a\r\nb\rc" becomes "a\nb\nc". Existing files are compared
// in this form: one that differs from the new text only in its line ends counts as already right.
std::string translated(std::string_view text) {
    std::string out;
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

std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void write(const fs::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A new file renamed over the old one has another inode number, which comparing the bytes would
// not show.
ino_t inode(const fs::path& path) {
    struct stat info {};
    FUZZ_CHECK(::stat(path.c_str(), &info) == 0);
    return info.st_ino;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    // The length is given because a view made from the literal alone would stop at its first zero
    // byte.
    constexpr std::string_view SEPARATOR("\0\0\0\0", 4);
    const auto split = input.find(SEPARATOR);
    const std::string existing = split == std::string_view::npos
                                     ? std::string(korvalt::CACHE_HEADER) + "\n"
                                     : std::string(input.substr(0, split));
    const std::string_view reply =
        split == std::string_view::npos ? input : input.substr(split + SEPARATOR.size());

    Json rows;
    try {
        rows = korvalt::decode_json(reply);
    } catch (const korvalt::ValueError&) {
        return 0;
    }

    // The text alone.
    bool all_valid = rows.is_array();
    // An empty array is valid and gives the fixed lines alone; an object is not, whatever its
    // members.
    if (all_valid) {
        for (const auto& row : rows) all_valid = all_valid && row_is_valid(row);
    }
    std::optional<std::string> text;
    try {
        text = korvalt::cache_text(rows);
    } catch (const korvalt::ValueError& error) {
        FUZZ_CHECK(std::string_view(error.what()) == "Cote en ligne invalide.");
    }
    // Checked both ways: one bad row refuses the whole reply, and a reply of valid rows must not
    // be refused.
    FUZZ_CHECK(text.has_value() == all_valid);
    if (text) {
        FUZZ_CHECK(text->starts_with(FIXED));
        FUZZ_CHECK(korvalt::is_valid_utf8(*text));
        std::string_view rest = std::string_view(*text).substr(FIXED.size());
        // Lines and rows go in step, in the same order, so a repeated row needs its own line. The
        // last line must end with a newline too, and nothing may follow it.
        for (const auto& row : rows) {
            const auto end = rest.find('\n');
            FUZZ_CHECK(end != std::string_view::npos);
            FUZZ_CHECK(line_matches(rest.substr(0, end), row));
            rest.remove_prefix(end + 1);
        }
        FUZZ_CHECK(rest.empty());
    }

    // The rewrite of a real file.
    const fs::path folder = korvalt::fuzz::scratch_dir() / "AddOns";
    // The scratch folder outlives a single input, so leftovers of an earlier one would upset the
    // count of entries below.
    fs::remove_all(folder);
    fs::create_directories(folder);
    const fs::path cache = folder / "Online.lua";
    write(cache, existing);
    const ino_t before = inode(cache);
    std::optional<std::string> refused;
    try {
        korvalt::cache_ratings(cache, rows);
    } catch (const korvalt::ValueError& error) {
        refused = error.what();
    }
    const std::string after = slurp(cache);
    std::string expected_refusal;
    // The order matters when several things are wrong: the encoding is reported before the header,
    // and the header before the rows. A bad file with bad rows must therefore give the file's
    // message.
    if (!korvalt::is_valid_utf8(existing)) {
        expected_refusal = "Online.lua n’est pas un texte UTF-8 valide.";
    } else if (!translated(existing).starts_with(korvalt::CACHE_HEADER)) {
        expected_refusal = "Online.lua ne porte pas l’en-tête Korvalt attendu.";
    } else if (!text) {
        expected_refusal = "Cote en ligne invalide.";
    }
    FUZZ_CHECK(refused.value_or("") == expected_refusal);
    // Reading *text is sound here: without a text a refusal was expected, and the check above has
    // made sure that it came.
    if (refused || translated(existing) == *text) {
        FUZZ_CHECK(after == existing);
        FUZZ_CHECK(inode(cache) == before);  // not even rewritten with the same bytes
    } else {
        FUZZ_CHECK(after == *text);
    }
    // Only Online.lua may remain, after a refusal as after a rewrite, so a temporary file left
    // behind fails here.
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder)) ++entries;
    FUZZ_CHECK(entries == 1);
    return 0;
}
