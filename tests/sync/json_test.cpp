// Decoding of reply bodies: encodings, numbers, strings and what must be refused.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "platform/errors.hpp"
#include "sync/json.hpp"

namespace korvalt {
namespace {

// The UTF-8 text `utf8` re-encoded as UTF-16 or UTF-32 code units of `width` bytes.
std::string encode(const std::string& utf8, int width, bool little) {
    // Works in two passes: the UTF-8 bytes become whole code points first, then each code point is
    // written in the wanted width and byte order. The input must be well-formed UTF-8, since
    // continuation bytes are neither checked nor bounded here.
    std::u32string codes;
    for (std::size_t i = 0; i < utf8.size();) {
        const auto byte = static_cast<unsigned char>(utf8[i]);
        // The lead byte alone gives the sequence length, and the mask on the next line strips its
        // length bits. For "é", bytes C3 A9: length 2, mask 0xFF >> 3 = 0x1F, leaving 3; then (3
        // << 6) | 0x29 = 0xE9.
        const int length = byte < 0x80 ? 1 : byte < 0xE0 ? 2 : byte < 0xF0 ? 3 : 4;
        char32_t code = length == 1 ? byte : byte & (0xFF >> (length + 1));
        for (int k = 1; k < length; ++k) code = (code << 6) | (utf8[i + k] & 0x3F);
        codes.push_back(code);
        i += static_cast<std::size_t>(length);
    }
    std::string out;
    auto put = [&](std::uint32_t unit) {
        for (int k = 0; k < width; ++k) {
            // Little endian puts out the low byte first, big endian the high byte: with width 2
            // the shifts run 0, 8 or 8, 0.
            const int shift = little ? 8 * k : 8 * (width - 1 - k);
            out += static_cast<char>((unit >> shift) & 0xFF);
        }
    };
    for (const char32_t code : codes) {
        // Only UTF-16 needs surrogate pairs; a UTF-32 unit holds any code point. For U+1F600 the
        // offset is 0xF600, whose upper part 0x3D gives D83D and whose low ten bits 0x200 give
        // DE00.
        if (width == 2 && code >= 0x10000) {
            put(0xD800 + ((code - 0x10000) >> 10));
            put(0xDC00 + ((code - 0x10000) & 0x3FF));
        } else {
            put(code);
        }
    }
    return out;
}

TEST(DecodeJson, AcceptsEveryUnicodeEncodingWithOrWithoutByteOrderMark) {
    // Non-ASCII text, a character beyond the BMP and a one-character document, so that
    // both the detection on the first bytes and surrogate pairs are exercised.
    const std::string documents[] = {
        "{\"name\":\"Élise 😀\",\"n\":[1,-2.5,true,null]}",
        "7",
        " [\"é\"] ",
    };
    struct Encoding {
        const char* name;
        int width;
        bool little;
        std::string mark;
    };
    // The marks carry explicit lengths because two of them contain zero bytes, at which
    // construction from a plain literal would stop. The UTF-32LE mark begins with the UTF-16LE
    // one, so two bytes are not enough to tell these encodings apart.
    const Encoding encodings[] = {
        {"UTF-16LE", 2, true, std::string("\xFF\xFE", 2)},
        {"UTF-16BE", 2, false, std::string("\xFE\xFF", 2)},
        {"UTF-32LE", 4, true, std::string("\xFF\xFE\0\0", 4)},
        {"UTF-32BE", 4, false, std::string("\0\0\xFE\xFF", 4)},
    };
    for (const auto& document : documents) {
        // The reference value comes from the parser directly on the UTF-8 text, so it does not
        // depend on the detection under test.
        const Json expected = Json::parse(document);
        EXPECT_EQ(decode_json(document), expected) << "UTF-8: " << document;
        EXPECT_EQ(decode_json("\xEF\xBB\xBF" + document), expected) << "UTF-8 BOM: " << document;
        for (const auto& encoding : encodings) {
            // Without a mark only the position of the zero bytes gives the encoding away: "7" is
            // 37 00 in UTF-16LE, 37 00 00 00 in UTF-32LE and 00 37 in UTF-16BE.
            const std::string units = encode(document, encoding.width, encoding.little);
            EXPECT_EQ(decode_json(units), expected) << encoding.name << ": " << document;
            EXPECT_EQ(decode_json(encoding.mark + units), expected)
                << encoding.name << " BOM: " << document;
        }
    }
}

TEST(DecodeJson, TellsWholeNumbersFromOtherValues) {
    EXPECT_TRUE(decode_json("7").is_number_integer());
    EXPECT_EQ(decode_json("7").get<std::int64_t>(), 7);
    // The written form decides, not the value: "70e-1" is worth 7, yet its exponent keeps it from
    // counting as a whole number.
    for (const char* other : {"7.0", "7e0", "7E+0", "70e-1", "true", "false", "\"7\"", "null"}) {
        EXPECT_FALSE(decode_json(other).is_number_integer()) << other;
    }
    EXPECT_DOUBLE_EQ(decode_json("7e0").get<double>(), 7.0);

    const Json negative = decode_json("-9223372036854775808");
    ASSERT_TRUE(negative.is_number_integer());
    EXPECT_EQ(negative.get<std::int64_t>(), INT64_MIN);
    // This is 2^63, one more than INT64_MAX. It must still count as an integer, so callers cannot
    // take is_number_integer() as proof that a value fits in a signed 64-bit type.
    const Json beyond_signed = decode_json("9223372036854775808");
    ASSERT_TRUE(beyond_signed.is_number_integer());
    EXPECT_EQ(beyond_signed.get<std::uint64_t>(), 9223372036854775808ull);
    const Json largest = decode_json("18446744073709551615");
    ASSERT_TRUE(largest.is_number_integer());
    EXPECT_EQ(largest.get<std::uint64_t>(), UINT64_MAX);
    EXPECT_EQ(decode_json("-0").get<std::int64_t>(), 0);

    // Past 64 bits a number still decodes, just not as a whole number of ours.
    for (const char* huge :
         {"18446744073709551616", "-9223372036854775809", "123456789012345678901234567890"}) {
        // The first two inputs lie exactly one step outside the range: 2^64 is UINT64_MAX + 1, and
        // the second is INT64_MIN - 1.
        const Json value = decode_json(huge);
        EXPECT_TRUE(value.is_number()) << huge;
        EXPECT_FALSE(value.is_number_integer()) << huge;
    }
}

TEST(DecodeJson, OutOfRangeNumbersDecodeWithoutCrashing) {
    EXPECT_EQ(decode_json("1e400").get<double>(), std::numeric_limits<double>::infinity());
    EXPECT_EQ(decode_json("-1e400").get<double>(), -std::numeric_limits<double>::infinity());
    // The exponent must be weighed together with the digits: this is 1e396, still far above the
    // largest double of about 1.8e308. Likewise 100000e-400 below is 1e-395, too small even for a
    // subnormal, and becomes zero.
    EXPECT_EQ(decode_json("0.0001e400").get<double>(), std::numeric_limits<double>::infinity());
    EXPECT_EQ(decode_json("1e-400").get<double>(), 0.0);
    EXPECT_EQ(decode_json("100000e-400").get<double>(), 0.0);
    // A number can overflow without any exponent: 400 nines are close to 1e400. The array around
    // it checks that this also works inside a document.
    EXPECT_EQ(decode_json("[" + std::string(400, '9') + "]")[0].get<double>(),
              std::numeric_limits<double>::infinity());
}

TEST(DecodeJson, KeepsMemberOrderAndTheLastOfRepeatedMembers) {
    const Json object = decode_json(R"({"z":1,"a":2,"m":{"y":1,"b":2},"a":3})");
    std::string order;
    for (const auto& [key, value] : object.items()) order += key;
    // A repeated member keeps the place of its first appearance and takes the value of its last:
    // "a" stays second, though its value 3 was written at the end.
    EXPECT_EQ(order, "zam");
    EXPECT_EQ(object["a"], 3);
    std::string inner;
    for (const auto& [key, value] : object["m"].items()) inner += key;
    EXPECT_EQ(inner, "yb");
}

TEST(DecodeJson, LargeObjectsKeepTheirOrderAndRepeatedMembers) {
    std::string text = "{";
    for (int i = 0; i < 20000; ++i)
        text += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
    // Both names already exist, so 20002 members are written but 20000 remain. One repeat hits an
    // early member and the other the one written just before it.
    text += R"("k7":"again","k19999":null})";
    const Json object = decode_json(text);
    ASSERT_EQ(object.size(), 20000u);
    int i = 0;
    for (const auto& [key, value] : object.items()) {
        ASSERT_EQ(key, "k" + std::to_string(i));
        if (i == 7) {
            EXPECT_EQ(value, "again");
        } else if (i == 19999) {
            EXPECT_TRUE(value.is_null());
        } else {
            // The assertion ends the test at the first wrong member, so one shifted position does
            // not produce thousands of failures.
            ASSERT_EQ(value, i);
        }
        ++i;
    }
}

TEST(DecodeJson, StringEscapes) {
    EXPECT_EQ(decode_json(R"("\ud83d\ude00")").get<std::string>(), "\xF0\x9F\x98\x80");
    // The expected text is split after \xA9 because a hex escape takes in every hex digit that
    // follows, and the "A" would become part of it.
    EXPECT_EQ(decode_json(R"("\u00e9\u0041\"\\\/\b\f\n\r\t")").get<std::string>(),
              "\xC3\xA9"
              "A\"\\/\b\f\n\r\t");
    // The length is given explicitly, since a "\0" literal would convert to an empty string and
    // hide a lost zero character.
    EXPECT_EQ(decode_json(R"("\u0000")").get<std::string>(), std::string(1, '\0'));

    // Lone surrogates are valid JSON: kept, but the text is not UTF-8 any more.
    struct Case {
        const char* json;
        std::string bytes;
    };
    // Each unpaired half is written as its own three-byte sequence, as if it were an ordinary code
    // point: D800 becomes ED A0 80. Two halves in the wrong order therefore give six bytes, not
    // one four-byte character.
    const Case lone[] = {
        {R"("\ud800")", "\xED\xA0\x80"},
        {R"("a\udfffb")",
         "a\xED\xBF\xBF"
         "b"},
        {R"("\ude00\ud83d")", "\xED\xB8\x80\xED\xA0\xBD"},  // a pair in the wrong order
        {R"("\ud83d\u0041")",
         "\xED\xA0\xBD"
         "A"},  // high half, then no low half
    };
    for (const auto& c : lone) {
        const std::string text = decode_json(c.json).get<std::string>();
        EXPECT_EQ(text, c.bytes) << c.json;
        EXPECT_FALSE(is_valid_utf8(text)) << c.json;
    }
}

TEST(DecodeJson, RefusesWhatIsNotOneJsonText) {
    // The list holds std::string rather than const char* because several inputs contain zero bytes
    // and need their full length. In "[1] x" and "{} {}" the first value is complete, so the
    // refusal depends on reading to the end of the input.
    const std::string cases[] = {
        "",
        " \n",
        "[1] x",
        "{} {}",
        "NaN",
        "[NaN]",
        "-Infinity",
        "[1,]",
        "{\"a\" 1}",
        "{\"a\":1,}",
        "{a:1}",
        "'a'",
        "01",
        "1.",
        ".5",
        "-",
        "+1",
        "1e",
        "tru",
        "nulll",
        "\"unterminated",
        "\"\\x\"",
        "\"\\u12\"",
        "\"\\ud800\\uzzzz\"",
        "\"a\tb\"",  // raw control characters in a string
        std::string("\"a\0b\"", 5),
        "\"\x1f\"",
        "\"\xC3\x28\"",                      // bad UTF-8 sequence
        "\"\xC0\xAF\"",                      // overlong form
        "\"\xED\xA0\x80\"",                  // a surrogate written directly in UTF-8
        "\"\xF4\x90\x80\x80\"",              // beyond U+10FFFF
        "\"\xE2\x82\"",                      // cut sequence
        std::string("\xFF\xFE[\0\x31", 5),   // UTF-16 of odd length
        std::string("[\0\x31\0]", 5),        // the same without mark
        std::string("\xFF\xFE\x00\xD8", 4),  // UTF-16 lone surrogate unit
        std::string("\0\0\0[\0\0\0", 7),     // UTF-32 cut short
        std::string(100000, '['),
        std::string(100000, '[') + std::string(100000, ']'),
        [] {
            // Objects are nested as deeply as the arrays above. The bracket text with all its
            // closing brackets is well formed, so depth alone is the reason to refuse it, and that
            // must surface as a ValueError rather than an exhausted stack.
            std::string deep;
            for (int i = 0; i < 100000; ++i) deep += "{\"a\":";
            return deep;
        }(),
    };
    for (const auto& text : cases) {
        // The message shows only the first 40 bytes, because some inputs are 100000 bytes or
        // longer.
        EXPECT_THROW(decode_json(text), ValueError) << "input: " << text.substr(0, 40);
    }
}

TEST(DecodeJson, ModerateNestingIsFine) {
    // Together with the refusal of 100000 levels, this places the depth limit somewhere above 200.
    const Json nested = decode_json(std::string(200, '[') + "7" + std::string(200, ']'));
    const Json* inner = &nested;
    for (int i = 0; i < 200; ++i) inner = &(*inner)[0];
    EXPECT_EQ(*inner, 7);
}

// A document passed on (the release description) keeps the text of each number that
// its value would write back otherwise; numbers that write back the same stay numbers.
TEST(DecodeJson, NumbersAsSentKeepTheirText) {
    struct Case {
        const char* text;
        bool kept_as_text;
    };
    // What matters is whether the value alone would reproduce the spelling: 1.50 would come back
    // as 1.5 and is kept as text, while 5.0 is written with its ".0" again and stays a number.
    const Case cases[] = {
        {"123456789012345678901234567890", true},  // beyond 64 bits
        {"-98765432109876543210", true},
        {"1E2", true},
        {"1e2", true},
        {"1.50", true},
        {"-0", true},
        {"0.0e0", true},
        {"1e-400", true},
        {"2.5e+400", true},
        {"-1e400", true},
        {"18446744073709551615", false},
        {"-9223372036854775808", false},
        {"0", false},
        {"-7", false},
        {"0.1", false},
        {"5.0", false},
        {"-2.5", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const Json value = decode_json(c.text, Numbers::as_sent);
        EXPECT_EQ(is_number_text(value), c.kept_as_text);
        // Holds for both kinds: whether kept as text or as a number, the output must match the
        // input character for character.
        EXPECT_EQ(encode_json_ascii(value), c.text);
        // Only numbers left as numbers can be compared with the default decoding, which never
        // keeps the text.
        if (!c.kept_as_text) {
            EXPECT_EQ(value, decode_json(c.text));
        }
    }
    // The default reads every number as a value.
    EXPECT_TRUE(decode_json("1E2").is_number_float());
}

TEST(EncodeJsonAscii, WritesWhatWasReadAsPureAscii) {
    // The text is already in the exact form the encoder writes, with lowercase hex escapes, short
    // escapes for the quote and newline, and no blanks, so input and output can be compared
    // directly. Its members are not in alphabetical order, which would expose any sorting.
    const std::string text =
        R"({"b":[1E2,{"\u00e9t\u00e9":"\u00ab \ud83d\ude00 \u00bb"}],"a":null,"c":true,)"
        R"("d":-0,"e":"\"\n","f":{}})";
    // Reading as sent is needed here: 1E2 and -0 would lose their spelling as plain values.
    const Json value = decode_json(text, Numbers::as_sent);
    EXPECT_EQ(encode_json_ascii(value), text);
    // The same from UTF-8 text and with blanks: only the form changes.
    EXPECT_EQ(encode_json_ascii(decode_json(
                  "{ \"b\" : [ 1E2 , { \"\xC3\xA9t\xC3\xA9\" : \"\xC2\xAB \xF0\x9F\x98\x80 "
                  "\xC2\xBB\" } ] ,"
                  " \"a\": null, \"c\": true, \"d\": -0, \"e\": \"\\\"\\n\", \"f\": {} }",
                  Numbers::as_sent)),
              text);
    // Spaced, the same text with ", " and ": " between its parts, still on one line.
    EXPECT_EQ(encode_json_ascii(value, JsonLayout::spaced),
              R"({"b": [1E2, {"\u00e9t\u00e9": "\u00ab \ud83d\ude00 \u00bb"}], "a": null, )"
              R"("c": true, "d": -0, "e": "\"\n", "f": {}})");
}

TEST(EncodeJsonAscii, RefusesTextsThatAreNotUnicode) {
    // The lone halves sit in an array element, in a member name and deep inside nested values, so
    // the check has to visit names as well as values at every level.
    for (const char* text :
         {R"(["\ud800"])", R"({"\udc00": 1})", R"({"a": {"b": ["x\udbffy"]}})"}) {
        SCOPED_TRACE(text);
        // Decoding accepts these texts; the refusal comes only when they are encoded.
        const Json value = decode_json(text);
        EXPECT_FALSE(has_valid_texts(value));
        EXPECT_THROW(encode_json_ascii(value), ValueError);
    }
    EXPECT_TRUE(has_valid_texts(decode_json(R"({"\u00e9": ["\ud83d\ude00", 1, null]})")));
}

TEST(IsValidUtf8, TellsWellFormedTextApart) {
    EXPECT_TRUE(is_valid_utf8(""));
    // The last sequence, F4 8F BF BF, is U+10FFFF, the highest code point there is; F4 90 80 80 in
    // the list below is the first one past it.
    EXPECT_TRUE(is_valid_utf8("abc \xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 \xF4\x8F\xBF\xBF"));
    // In order: a stray continuation byte, a cut sequence, overlong forms of two, three and four
    // bytes, a surrogate, a value past the last code point, a five-byte form, and a byte that
    // UTF-8 never uses.
    for (const char* bad : {"\x80", "\xC3", "\xC0\x80", "\xE0\x80\x80", "\xF0\x80\x80\x80",
                            "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xF8\x88\x80\x80\x80", "\xFF"}) {
        EXPECT_FALSE(is_valid_utf8(bad)) << bad;
    }
}

}  // namespace
}  // namespace korvalt
