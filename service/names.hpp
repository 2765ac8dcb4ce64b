// What the ranked lobby accepts in a character name, and the form under which two
// names count as the same. Names are kept in NFC, so that one name typed in two
// normalisation forms is one name. A name is refused when it holds a character that
// cannot be seen or that shows as a blank (controls, format characters, every
// default-ignorable code point, every space but U+0020, the Hangul fillers, the
// blank braille pattern), a character that no font can be trusted to draw
// (unassigned or private-use code points), or no visible character at all. Two
// names are the same when their confusable skeletons (Unicode's UTS #39, through
// ICU's spoof checker), taken after full case folding, are equal: "ARTHÉON" and
// "Arthéon", and the Cyrillic "Аrthéon" and the Latin one, are one name.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace korvalt::service {

// Whether a name may not hold `code` (the character rules above, one code point).
bool is_refused_in_name(char32_t code);

// The code points of `text`, or absent unless it is well-formed UTF-8 (no overlong
// form, no surrogate, nothing beyond U+10FFFF, no sequence cut short).
std::optional<std::u32string> decode_utf8(std::string_view text);

// What check_name found.
enum class NameVerdict { accepted, empty, refused, too_long };

struct CheckedName {
    NameVerdict verdict;
    std::string name;  // the name as kept (NFC), when accepted
};

// `raw` trimmed of ASCII blanks, normalised to NFC and checked against the character
// rules; a name longer than `limit` code points (after normalisation) is too long.
CheckedName check_name(std::string_view raw, std::size_t limit);

// `name` with the ASCII letters A to Z in lower case and every other byte unchanged:
// the order in which the lobby lists names.
std::string fold_ascii(std::string_view name);

// The key under which two names are the same name: the UTS #39 skeleton of the full
// case folding of `name` (valid UTF-8), as UTF-8.
std::string look_alike_key(std::string_view name);

}  // namespace korvalt::service
