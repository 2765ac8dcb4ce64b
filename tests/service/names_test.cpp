// The character rules of a ranked name one code point at a time, the form a name is
// kept in, and when two names are the same name.
#include "service/names.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace korvalt::service {
namespace {

// Pads to at least four digits, so 0xAD reads U+00AD while 0x10FFFF keeps its six. The widest
// 32-bit value takes eight digits, which with "U+" and the terminator is 11 of the 16 bytes.
std::string hex(char32_t code) {
    char text[16];
    std::snprintf(text, sizeof text, "U+%04X", static_cast<unsigned>(code));
    return text;
}

TEST(CharacterNames, RefusedCodePointsToTheEdgesOfTheirRanges) {
    // Both ends belong to the range, and a single code point is written with first equal to last.
    struct Range {
        char32_t first, last;
        const char* why;
    };
    const Range refused[] = {
        {0x0000, 0x001F, "C0 controls"},
        {0x007F, 0x009F, "DEL and C1 controls"},
        {0x00A0, 0x00A0, "no-break space"},
        {0x00AD, 0x00AD, "soft hyphen"},
        {0x034F, 0x034F, "combining grapheme joiner (default ignorable)"},
        {0x061C, 0x061C, "Arabic letter mark"},
        {0x115F, 0x1160, "Hangul choseong and jungseong fillers"},
        {0x1680, 0x1680, "Ogham space"},
        {0x180B, 0x180F, "Mongolian variation selectors and vowel separator"},
        {0x2000, 0x200F, "spaces, zero-width characters, direction marks"},
        {0x2028, 0x202F, "separators, embeddings, narrow no-break space"},
        {0x205F, 0x206F, "medium space, word joiner, U+2065 unassigned, isolates"},
        {0x2800, 0x2800, "blank braille pattern"},
        {0x3000, 0x3000, "ideographic space"},
        {0x3164, 0x3164, "Hangul filler"},
        {0xE000, 0xF8FF, "private use"},
        {0xFE00, 0xFE0F, "variation selectors"},
        {0xFEFF, 0xFEFF, "byte order mark"},
        {0xFFA0, 0xFFA0, "halfwidth Hangul filler"},
        {0xFFF0, 0xFFFB, "unassigned default ignorables, interlinear annotations"},
        {0xFFFE, 0xFFFF, "noncharacters"},
        {0x1343F, 0x1343F, "Egyptian format control (Unicode 15)"},
        {0x1BCA0, 0x1BCA3, "shorthand format controls"},
        {0x1D173, 0x1D17A, "musical format controls"},
        {0x2FFFE, 0x2FFFF, "noncharacters"},
        {0xE0000, 0xE0FFF, "tags, variation selectors supplement, unassigned ignorables"},
        {0xF0000, 0x10FFFF, "supplementary private use"},
    };
    for (const auto& range : refused) {
        // The `<=` brings the last code point under test. The highest bound, 0x10FFFF, is far
        // below the limit of char32_t, so the increment cannot wrap round. EXPECT lets the loop go
        // on, so one run reports every code point that is wrongly let through.
        for (char32_t code = range.first; code <= range.last; ++code)
            EXPECT_TRUE(is_refused_in_name(code)) << hex(code) << " " << range.why;
    }
    // The neighbours of those ranges, and letters, marks and symbols a name may hold.
    const char32_t accepted[] = {
        0x0020, 0x0041, 0x007E, 0x00A1, 0x00AC, 0x00AE, 0x00E9,  0x0301,  0x034E,
        0x0350, 0x061B, 0x061D, 0x1100, 0x1161, 0x1681, 0x2010,  0x2027,  0x2030,
        0x205E, 0x2070, 0x27FF, 0x2801, 0x3001, 0x3131, 0x3165,  0x4E2D,  0xD7A3,
        0xF900, 0xFE10, 0xFF21, 0xFFA1, 0xFFFC, 0xFFFD, 0x13440, 0x1F600, 0x20000,
    };
    // These values pin the ranges from outside: 0x2010 follows the range ending at 0x200F, 0x2027
    // precedes the one starting at 0x2028, and 0xFFFC and 0xFFFD fill the gap between 0xFFFB and
    // 0xFFFE. Widening a refused range by one there fails here.
    for (char32_t code : accepted) EXPECT_FALSE(is_refused_in_name(code)) << hex(code);
}

TEST(CharacterNames, NamesAreTrimmedKeptInNfcAndChecked) {
    // Any verdict other than accepted goes with an empty `kept`: a name that fails must not come
    // back in part.
    struct Case {
        const char* what;
        std::string raw;
        NameVerdict verdict;
        std::string kept;
    };
    // Only ASCII blanks are trimmed, so a trailing no-break space is refused rather than dropped,
    // and fillers alone are refused, not empty. Two U+0301 marks are refused although that code
    // point passes on its own, so check_name also judges the name as a whole. Length is taken
    // after composition: 48 letters, "e" and U+0301 are 50 code points raw but 49 once composed,
    // one over the limit.
    const Case cases[] = {
        {"plain", "Arthéon", NameVerdict::accepted, "Arthéon"},
        {"ASCII blanks around", " \tArthéon\r\n", NameVerdict::accepted, "Arthéon"},
        {"NFD kept as NFC", "Arthe\u0301on", NameVerdict::accepted, "Arthéon"},
        {"Hangul jamo composed", "\u1100\u1161", NameVerdict::accepted, "\uAC00"},
        {"Cyrillic", "Мирослава", NameVerdict::accepted, "Мирослава"},
        {"inner space", "Zoë la Brave", NameVerdict::accepted, "Zoë la Brave"},
        {"blanks only", " \t ", NameVerdict::empty, ""},
        {"trailing no-break space", "Arthéon\u00A0", NameVerdict::refused, ""},
        {"inner ideographic space", "Arth\u3000éon", NameVerdict::refused, ""},
        {"Hangul fillers only", "\u3164\u115F\u1160\uFFA0", NameVerdict::refused, ""},
        {"blank braille only", "\u2800\u2800", NameVerdict::refused, ""},
        {"variation selector", "Arthéon\uFE0F", NameVerdict::refused, ""},
        {"grapheme joiner", "Arthéon\u034F", NameVerdict::refused, ""},
        {"unassigned ignorable", "Arthéon\u2065", NameVerdict::refused, ""},
        {"marks alone", "\u0301\u0301", NameVerdict::refused, ""},
        {"not UTF-8", "Arth\xE9on", NameVerdict::refused, ""},
        {"48 characters", std::string(47, 'a') + "é", NameVerdict::accepted,
         std::string(47, 'a') + "é"},
        {"49 characters once composed", std::string(48, 'a') + "e\u0301", NameVerdict::too_long,
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The limit counts characters: 47 letters and "é" take 49 bytes and still pass.
        const CheckedName checked = check_name(c.raw, 48);
        EXPECT_EQ(checked.verdict, c.verdict);
        EXPECT_EQ(checked.name, c.kept);
    }
}

TEST(CharacterNames, LookAlikeNamesShareTheirKey) {
    struct Case {
        const char* a;
        const char* b;
        bool alike;
        const char* why;
    };
    // The pairs that differ matter as much as those that match: a key that dropped accents would
    // pass the first seven rows and then merge Arthéon with Artheon. The ß row needs folding that
    // can lengthen the text, since one letter becomes "ss".
    const Case cases[] = {
        {"Arthéon", "ARTHÉON", true, "case"},
        {"Arthéon", "arthÉon", true, "case of a letter beyond ASCII"},
        {"Arthéon", "\u0410rth\u00E9on", true, "Cyrillic А"},
        {"Arthéon", "Arth\u00E9\u03BFn", true, "Greek ο"},
        {"Straße", "STRASSE", true, "full case folding"},
        {"ﬁona", "Fiona", true, "compatibility ligature"},
        {"Сара", "Capa", true, "Cyrillic с, а and р"},
        {"Arthéon", "Artheon", false, "an accent is a letter of its own"},
        {"Arthéon", "Arthèon", false, "another accent"},
        {"Arthéon", "Arthéons", false, "another letter"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " / " + c.b + ": " + c.why);
        // Only equality of the two keys is checked, never their content, so the form of the key
        // can change without touching this test.
        EXPECT_EQ(look_alike_key(c.a) == look_alike_key(c.b), c.alike);
    }
}

TEST(CharacterNames, DecodesWellFormedUtf8AndNothingElse) {
    // An empty `codes` means the bytes are refused, which is distinct from an empty string, the
    // valid result for no bytes.
    struct Case {
        const char* what;
        std::string bytes;
        std::optional<std::u32string> codes;
    };
    // Some literals are split because "b" and "a" are hex digits and would be read as part of the
    // escape before them. The NUL rows pass a length of 3, as the text would otherwise end at the
    // NUL. F4 8F BF BF is U+10FFFF, the last valid value, and F4 90 80 80 is the next one up. C0
    // 80 spells zero in two bytes where one is enough, hence overlong.
    const Case cases[] = {
        {"empty", "", std::u32string()},
        {"ASCII", "Ana", U"Ana"},
        {"two bytes",
         "\xC3\x89"
         "b\xC3\xA8ne",
         U"Ébène"},
        {"three bytes", "\xE4\xB8\xAD", U"\u4E2D"},
        {"four bytes", "\xF0\x9F\x98\x80", U"\U0001F600"},
        {"highest", "\xF4\x8F\xBF\xBF", U"\U0010FFFF"},
        {"NUL", std::string("A\0B", 3), std::u32string(U"A\0B", 3)},
        {"overlong NUL", "\xC0\x80", std::nullopt},
        {"overlong slash", "\xE0\x80\xAF", std::nullopt},
        {"overlong four", "\xF0\x8F\xBF\xBF", std::nullopt},
        {"surrogate", "\xED\xA0\x80", std::nullopt},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", std::nullopt},
        {"lead F5", "\xF5\x80\x80\x80", std::nullopt},
        {"lone continuation", "a\x80", std::nullopt},
        {"cut short", "a\xE2\x82", std::nullopt},
        {"continuation missing",
         "\xC3"
         "a",
         std::nullopt},
        {"latin-1", "\xE9", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(decode_utf8(c.bytes), c.codes);
    }
}

TEST(CharacterNames, ListOrderFoldsAsciiLettersOnly) {
    // The characters @ [ ` { sit directly beside A-Z and a-z in ASCII, so a range check off by one
    // would turn "@" into "`" or "[" into "{".
    EXPECT_EQ(fold_ascii("ArTHéON-Zz@[`{"), "arthéon-zz@[`{");
    // Bytes of 0x80 and above pass through unchanged, unlike in look_alike_key, which does fold É.
    EXPECT_EQ(fold_ascii("\xC3\x89"), "\xC3\x89") << "É is not an ASCII letter";
}

}  // namespace
}  // namespace korvalt::service
