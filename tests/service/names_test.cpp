// The characters that a ranked name may hold, at the edges of every range that is
// refused, and the UTF-8 decoding beneath.
#include "service/names.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace korvalt::service {
namespace {

std::string hex(char32_t code) {
    char text[16];
    std::snprintf(text, sizeof text, "U+%04X", static_cast<unsigned>(code));
    return text;
}

TEST(CharacterNames, ControlFormatAndSeparatorCharactersAreRefusedToTheirEdges) {
    // Each refused range, first and last code point (Cc, Cf of Unicode 15, Zl, Zp).
    const std::vector<std::pair<char32_t, char32_t>> refused = {
        {0x0000, 0x001F},   {0x007F, 0x009F},   {0x00AD, 0x00AD},   {0x0600, 0x0605},
        {0x061C, 0x061C},   {0x06DD, 0x06DD},   {0x070F, 0x070F},   {0x0890, 0x0891},
        {0x08E2, 0x08E2},   {0x180E, 0x180E},   {0x200B, 0x200F},   {0x2028, 0x2029},
        {0x202A, 0x202E},   {0x2060, 0x2064},   {0x2066, 0x206F},   {0xFEFF, 0xFEFF},
        {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD}, {0x110CD, 0x110CD}, {0x13430, 0x1343F},
        {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0001, 0xE0001}, {0xE0020, 0xE007F},
    };
    for (const auto& [first, last] : refused) {
        for (char32_t code = first; code <= last; ++code) {
            EXPECT_TRUE(is_hidden_or_control(code)) << hex(code);
        }
    }
    // The neighbours of those ranges, and letters, marks and spaces a name may hold.
    const char32_t accepted[] = {
        0x0020,  0x0041,  0x007E,  0x00A0,  0x00AC,  0x00AE,   0x00E9,  0x05FF,  0x0606,
        0x061B,  0x061D,  0x06DC,  0x06DE,  0x070E,  0x0710,   0x088F,  0x0892,  0x08E1,
        0x08E3,  0x180D,  0x180F,  0x200A,  0x2010,  0x2027,   0x202F,  0x205F,  0x2065,
        0x2070,  0xFEFE,  0xFF00,  0xFFF8,  0xFFFC,  0xFFFD,   0x110BC, 0x110BE, 0x110CC,
        0x110CE, 0x1342F, 0x13440, 0x1BC9F, 0x1BCA4, 0x1D172,  0x1D17B, 0xE0000, 0xE0002,
        0xE001F, 0xE0080, 0x0301,  0x4E2D,  0x1F600, 0x10FFFF,
    };
    for (char32_t code : accepted) EXPECT_FALSE(is_hidden_or_control(code)) << hex(code);
}

TEST(CharacterNames, DecodesWellFormedUtf8AndNothingElse) {
    struct Case {
        const char* what;
        std::string bytes;
        std::optional<std::u32string> codes;
    };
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

TEST(CharacterNames, FoldingLowersAsciiLettersOnly) {
    EXPECT_EQ(fold_ascii("ArTHéON-Zz@[`{"), "arthéon-zz@[`{");
    EXPECT_EQ(fold_ascii("\xC3\x89"), "\xC3\x89") << "É is not an ASCII letter";
}

}  // namespace
}  // namespace korvalt::service
