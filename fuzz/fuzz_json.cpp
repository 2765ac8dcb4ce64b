// Reply decoding: any bytes give a value or a ValueError. Two independent readings
// must agree with it: the same text in UTF-16 and UTF-32 decodes to the same value,
// and nlohmann's own parser accepts exactly the same UTF-8 texts, with the same value,
// apart from the places where we differ on purpose (a lone surrogate escape is kept, a
// number beyond double range is read as infinity, and nesting deeper than 512 levels is
// refused). Decoded with its numbers as sent, a value writes back as ASCII text that
// decodes to the same value, unless a text in it is not Unicode.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.hpp"
#include "platform/errors.hpp"
#include "sync/json.hpp"

namespace {

using korvalt::Json;

std::optional<Json> decoded(std::string_view bytes) {
    try {
        return korvalt::decode_json(bytes);
    } catch (const korvalt::ValueError&) {
        return std::nullopt;
    }
}

// The code points of valid UTF-8 text.
std::u32string code_points(std::string_view text) {
    std::u32string out;
    for (std::size_t i = 0; i < text.size();) {
        const auto byte = static_cast<unsigned char>(text[i]);
        const int length = byte < 0x80 ? 1 : byte < 0xE0 ? 2 : byte < 0xF0 ? 3 : 4;
        char32_t code = length == 1 ? byte : byte & (0x7F >> length);
        for (int k = 1; k < length; ++k) code = (code << 6) | (text[i + k] & 0x3F);
        out += code;
        i += length;
    }
    return out;
}

void put(std::string& out, std::uint32_t unit, int width, bool little) {
    for (int i = 0; i < width; ++i) {
        const int shift = little ? 8 * i : 8 * (width - 1 - i);
        out += static_cast<char>((unit >> shift) & 0xFF);
    }
}

std::string encode(const std::u32string& text, int width, bool little, bool mark) {
    std::string out;
    if (mark) put(out, 0xFEFF, width, little);
    for (char32_t code : text) {
        if (width == 2 && code >= 0x10000) {
            put(out, 0xD800 + ((code - 0x10000) >> 10), 2, little);
            put(out, 0xDC00 + ((code - 0x10000) & 0x3FF), 2, little);
        } else {
            put(out, code, width, little);
        }
    }
    return out;
}

bool has_lone_surrogate_escape(std::string_view text) {
    // Generous: any \uD800..\uDFFF escape at all. Such inputs are left out of the
    // comparison with nlohmann, which refuses the lone ones.
    for (std::size_t at = text.find("\\u"); at != std::string_view::npos;
         at = text.find("\\u", at + 1)) {
        if (at + 2 < text.size() && (text[at + 2] == 'd' || text[at + 2] == 'D')) {
            const char next = at + 3 < text.size() ? text[at + 3] : '\0';
            if (std::string_view("89abAB").find(next) != std::string_view::npos) return true;
            if (std::string_view("cdefCDEF").find(next) != std::string_view::npos) return true;
        }
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const std::optional<Json> value = decoded(bytes);
    if (value) {
        // Whatever was accepted can be written back (lone surrogates replaced).
        (void)value->dump(-1, ' ', true, Json::error_handler_t::replace);
        // Passed on with its numbers as sent, it writes back in ASCII exactly when its
        // texts are Unicode, and reads back the same.
        const Json kept = korvalt::decode_json(bytes, korvalt::Numbers::as_sent);
        if (korvalt::has_valid_texts(kept)) {
            const std::string text = korvalt::encode_json_ascii(kept);
            for (unsigned char c : text) FUZZ_CHECK(c < 0x80);
            const Json again = korvalt::decode_json(text, korvalt::Numbers::as_sent);
            FUZZ_CHECK(again == kept);
            FUZZ_CHECK(korvalt::encode_json_ascii(again) == text);
        } else {
            bool refused = false;
            try {
                (void)korvalt::encode_json_ascii(kept);
            } catch (const korvalt::ValueError&) {
                refused = true;
            }
            FUZZ_CHECK(refused);
        }
    }

    // The comparisons below take plain UTF-8 text, without byte order mark or NUL,
    // which the decoder reads as UTF-8.
    if (bytes.find('\0') != std::string_view::npos || bytes.starts_with("\xEF\xBB\xBF") ||
        bytes.starts_with("\xFF\xFE") || bytes.starts_with("\xFE\xFF")) {
        return 0;
    }
    if (!korvalt::is_valid_utf8(bytes)) {
        FUZZ_CHECK(!value);
        return 0;
    }

    const std::u32string text = code_points(bytes);
    for (const int width : {2, 4}) {
        for (const bool little : {false, true}) {
            for (const bool mark : {false, true}) {
                // Without a mark the encoding is told from the zero bytes that an ASCII
                // first character leaves; other texts are not JSON, in any encoding.
                if (!mark && !text.empty() && text[0] >= 0x80) continue;
                const auto other = decoded(encode(text, width, little, mark));
                FUZZ_CHECK(other.has_value() == value.has_value());
                if (value) FUZZ_CHECK(*other == *value);
            }
        }
    }

    std::size_t openings = 0;
    for (char c : bytes) openings += c == '[' || c == '{';
    if (openings > 512 || has_lone_surrogate_escape(bytes)) return 0;
    std::optional<Json> reference;
    try {
        reference = Json::parse(bytes);
    } catch (const Json::parse_error&) {
    } catch (const Json::out_of_range&) {
        return 0;  // a number beyond double range, which we read as infinity
    }
    FUZZ_CHECK(reference.has_value() == value.has_value());
    if (value) FUZZ_CHECK(*reference == *value);
    return 0;
}
