// What the program needs to know of Unicode to show and check outside text: UTF-8
// decoding and encoding, a handful of general categories and properties, and the
// look-alike form of a character (tables written by scripts/unicode_tables from
// Unicode 15.0).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace korvalt::unicode {

inline constexpr char32_t REPLACEMENT = 0xFFFD;

// Reads the code point at `at` and moves `at` past it. A byte that does not start a
// well-formed sequence (overlong, surrogate, beyond U+10FFFF, cut short) reads as
// REPLACEMENT and moves one byte on. `at` must be before the end.
char32_t next(std::string_view text, std::size_t& at);

// True when every sequence of `text` is well formed.
bool valid_utf8(std::string_view text);

void append(std::string& out, char32_t code);

// C0 and C1 controls, line and paragraph separators (Cc, Zl, Zp).
bool is_breaking(char32_t code);
// Invisible format characters (Cf): bidirectional controls, zero-width characters...
bool is_format(char32_t code);
// Non-spacing and enclosing marks (Mn, Me), drawn over the character before them.
bool is_combining(char32_t code);
// Space separators (Zs) and the ASCII white space.
bool is_space(char32_t code);
// Default-ignorable code points (Default_Ignorable_Code_Point): drawn as nothing by
// fonts, assigned or not (variation selectors, U+034F, fillers, tags, U+2065...).
bool is_ignorable(char32_t code);
// The Hangul fillers U+115F, U+1160, U+3164 and U+FFA0: letters that draw as blanks.
bool is_hangul_filler(char32_t code);

// Appends the look-alike form of `code`: its full (compatibility) decomposition, Hangul
// syllables included, case folded (full folding), with the Cyrillic and Greek letters
// that common fonts draw like a Latin one replaced by it. Two texts whose forms are
// equal look alike to a reader; the reverse does not hold (no mark reordering, no
// look-alikes within Latin or of other scripts).
void append_look_alike(std::u32string& out, char32_t code);

}  // namespace korvalt::unicode
