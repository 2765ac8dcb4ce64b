/*
 * Turns UTF-8 bytes into code points and back, and classifies code points by binary search in the
 * included tables or by direct comparison. A caller starts next() at 0 and repeats it while the
 * position is before the end, as valid_utf8() does. The code points it yields can go to the
 * property tests, to append() or to append_look_alike(). Nothing is kept between calls: position
 * and output belong to the caller.
 */
#include "sync/unicode.hpp"

#include <algorithm>
#include <iterator>

namespace korvalt::unicode {
namespace {

struct CodeRange {
    char32_t first, last;
};
struct LookAlike {
    char32_t code;
    unsigned short at;
    unsigned char length;
};

#include "sync/unicode_tables.inc"

// Finds the first range that starts after `code`; the one before it is then the only one that can
// hold it. The table must be sorted by `first`, without overlaps.
template <std::size_t N>
bool in(const CodeRange (&table)[N], char32_t code) {
    const auto* after =
        std::upper_bound(std::begin(table), std::end(table), code,
                         [](char32_t c, const CodeRange& r) { return c < r.first; });
    return after != std::begin(table) && code <= std::prev(after)->last;
}

// Hangul syllables decompose by rule into their leading, vowel and trailing jamo.
constexpr char32_t SYLLABLE_FIRST = 0xAC00, SYLLABLE_LAST = 0xD7A3;
// TRAILING_FIRST is one below the first trailing jamo, U+11A8, because a remainder of 0 means the
// syllable has none.
constexpr char32_t LEADING_FIRST = 0x1100, VOWEL_FIRST = 0x1161, TRAILING_FIRST = 0x11A7;
constexpr char32_t VOWELS = 21, TRAILINGS = 28;

}  // namespace

char32_t next(std::string_view text, std::size_t& at) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    if (lead < 0x80) {
        ++at;
        return lead;
    }
    std::size_t length = 0;
    // `least` is the smallest code point that needs this length; a lower result is overlong, as E0
    // 80 80, which gives 0.
    char32_t code = 0, least = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, code = lead & 0x1F, least = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, code = lead & 0x0F, least = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, code = lead & 0x07, least = 0x10000;
    } else {
        ++at;
        return REPLACEMENT;
    }
    if (text.size() - at < length) {
        ++at;
        return REPLACEMENT;
    }
    for (std::size_t i = 1; i < length; ++i) {
        const unsigned char follow = byte(at + i);
        // Only the lead is skipped, so the byte that broke the sequence is read again as a
        // possible start: E2 41 gives REPLACEMENT, then A.
        if ((follow & 0xC0) != 0x80) {
            ++at;
            return REPLACEMENT;
        }
        code = (code << 6) | (follow & 0x3F);
    }
    if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
        ++at;
        return REPLACEMENT;
    }
    at += length;
    return code;
}

bool valid_utf8(std::string_view text) {
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t start = at;
        // U+FFFD written out in the text is well formed and takes three bytes, while an error
        // moves one byte on; the distance tells them apart.
        if (next(text, at) == REPLACEMENT && at - start != 3) return false;
    }
    return true;
}

// Encodes without checking, so `code` must be a valid code point: a surrogate would come out as
// three bytes that next() rejects.
void append(std::string& out, char32_t code) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

bool is_breaking(char32_t code) {
    return in(BREAKING, code);
}

bool is_format(char32_t code) {
    return in(FORMAT, code);
}

bool is_combining(char32_t code) {
    return in(COMBINING, code);
}

bool is_space(char32_t code) {
    return code == ' ' || (code >= 0x09 && code <= 0x0D) || code == 0xA0 || code == 0x1680 ||
           (code >= 0x2000 && code <= 0x200A) || code == 0x202F || code == 0x205F || code == 0x3000;
}

bool is_ignorable(char32_t code) {
    return in(IGNORABLE, code);
}

bool is_hangul_filler(char32_t code) {
    return code == 0x115F || code == 0x1160 || code == 0x3164 || code == 0xFFA0;
}

void append_look_alike(std::u32string& out, char32_t code) {
    if (code >= SYLLABLE_FIRST && code <= SYLLABLE_LAST) {
        const char32_t index = code - SYLLABLE_FIRST;
        // U+D55C has index 10588: 10588 / 588 = 18 gives U+1112, the rest 4 / 28 = 0 gives U+1161,
        // and 10588 % 28 = 4 gives U+11AB.
        out += LEADING_FIRST + index / (VOWELS * TRAILINGS);
        out += VOWEL_FIRST + index % (VOWELS * TRAILINGS) / TRAILINGS;
        if (index % TRAILINGS != 0) out += TRAILING_FIRST + index % TRAILINGS;
        return;
    }
    const auto* found =
        std::lower_bound(std::begin(LOOK_ALIKE), std::end(LOOK_ALIKE), code,
                         [](const LookAlike& entry, char32_t c) { return entry.code < c; });
    if (found == std::end(LOOK_ALIKE) || found->code != code) {
        out += code;
        return;
    }
    out.append(LOOK_ALIKE_POOL + found->at, found->length);
}

}  // namespace korvalt::unicode
