#include "sync/json.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <unordered_map>
#include <utility>

#include "platform/errors.hpp"
#include "sync/unicode.hpp"

namespace korvalt {
namespace {

constexpr int MAX_DEPTH = 512;

[[noreturn]] void fail(std::size_t at) {
    throw ValueError("Réponse JSON invalide (position " + std::to_string(at) + ").");
}

enum class Encoding { utf8, utf16le, utf16be, utf32le, utf32be };

// Byte order mark first, then the pattern of zero bytes that ASCII text leaves in
// the first four bytes of each encoding.
Encoding detect(std::string_view& bytes) {
    auto starts = [&](std::string_view prefix) { return bytes.substr(0, prefix.size()) == prefix; };
    using namespace std::string_view_literals;
    if (starts("\xEF\xBB\xBF"sv)) {
        bytes.remove_prefix(3);
        return Encoding::utf8;
    }
    if (starts("\xFF\xFE\x00\x00"sv)) {
        bytes.remove_prefix(4);
        return Encoding::utf32le;
    }
    if (starts("\x00\x00\xFE\xFF"sv)) {
        bytes.remove_prefix(4);
        return Encoding::utf32be;
    }
    if (starts("\xFF\xFE"sv)) {
        bytes.remove_prefix(2);
        return Encoding::utf16le;
    }
    if (starts("\xFE\xFF"sv)) {
        bytes.remove_prefix(2);
        return Encoding::utf16be;
    }
    if (bytes.size() >= 4) {
        if (bytes[0] == 0) return bytes[1] != 0 ? Encoding::utf16be : Encoding::utf32be;
        if (bytes[1] == 0) {
            return (bytes[2] != 0 || bytes[3] != 0) ? Encoding::utf16le : Encoding::utf32le;
        }
    } else if (bytes.size() == 2) {
        if (bytes[0] == 0) return Encoding::utf16be;
        if (bytes[1] == 0) return Encoding::utf16le;
    }
    return Encoding::utf8;
}

std::uint32_t unit(std::string_view bytes, std::size_t at, int width, bool little) {
    std::uint32_t value = 0;
    for (int i = 0; i < width; ++i) {
        int shift = little ? 8 * i : 8 * (width - 1 - i);
        value |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + i])) << shift;
    }
    return value;
}

std::string to_utf8(std::string_view bytes, Encoding encoding) {
    const bool little = encoding == Encoding::utf16le || encoding == Encoding::utf32le;
    const int width = (encoding == Encoding::utf16le || encoding == Encoding::utf16be) ? 2 : 4;
    if (bytes.size() % width != 0) fail(bytes.size());
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t at = 0; at < bytes.size(); at += width) {
        std::uint32_t code = unit(bytes, at, width, little);
        if (width == 2 && code >= 0xD800 && code <= 0xDBFF) {
            if (at + 2 >= bytes.size()) fail(at);
            std::uint32_t low = unit(bytes, at + 2, 2, little);
            if (low < 0xDC00 || low > 0xDFFF) fail(at);
            code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
            at += 2;
        } else if ((code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) {
            fail(at);
        }
        unicode::append(out, code);
    }
    return out;
}

// The power of ten of the first significant digit of a well-formed JSON number,
// enough to tell an overflow from an underflow.
long long decimal_exponent(std::string_view number) {
    long long position = 0;  // digits before the point, minus leading zeros
    long long exponent = 0;
    bool seen_point = false;
    bool significant = false;
    std::size_t i = 0;
    for (; i < number.size() && number[i] != 'e' && number[i] != 'E'; ++i) {
        const char c = number[i];
        if (c == '.') {
            seen_point = true;
        } else if (c >= '0' && c <= '9') {
            if (!significant && c != '0') significant = true;
            if (significant && !seen_point) ++position;
            if (!significant && seen_point) --position;
        }
    }
    if (i < number.size()) {
        bool negative = false;
        for (++i; i < number.size(); ++i) {
            if (number[i] == '-')
                negative = true;
            else if (number[i] >= '0' && number[i] <= '9' && exponent < 1000000000) {
                exponent = exponent * 10 + (number[i] - '0');
            }
        }
        if (negative) exponent = -exponent;
    }
    return position + exponent;
}

// The subtype that marks a binary value as a number kept as its text.
constexpr std::uint64_t NUMBER_TEXT = 0x4E;  // 'N'

Json number_text(std::string_view lexeme) {
    return Json::binary(Json::binary_t::container_type(lexeme.begin(), lexeme.end()), NUMBER_TEXT);
}

// The value of a well-formed JSON number; `whole` when it has neither fraction nor
// exponent. `at` places a failure.
Json number_value(std::string_view number, bool whole, std::size_t at) {
    const char* first = number.data();
    const char* last = number.data() + number.size();
    if (whole) {
        if (*first == '-') {
            std::int64_t value = 0;
            if (std::from_chars(first, last, value).ec == std::errc()) return Json(value);
        } else {
            std::uint64_t value = 0;
            if (std::from_chars(first, last, value).ec == std::errc()) return Json(value);
        }
        // Beyond 64 bits: kept as an approximate number; no whole-number field accepts it.
    }
    double value = 0;
    auto [end, error] = std::from_chars(first, last, value);
    if (error == std::errc::result_out_of_range) {
        // from_chars leaves the value alone on overflow and underflow alike.
        value = decimal_exponent(number) > 0 ? std::numeric_limits<double>::infinity() : 0.0;
        if (*first == '-') value = -value;
    } else if (error != std::errc() || end != last) {
        fail(at);
    }
    return Json(value);
}

class Parser {
  public:
    Parser(std::string_view text, Numbers numbers) : text_(text), numbers_(numbers) {}

    Json parse_document() {
        skip_space();
        Json value = parse_value(0);
        skip_space();
        if (at_ != text_.size()) fail(at_);
        return value;
    }

  private:
    std::string_view text_;
    Numbers numbers_;
    std::size_t at_ = 0;

    bool more() const { return at_ < text_.size(); }
    char peek() const { return more() ? text_[at_] : '\0'; }

    void skip_space() {
        while (more() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r'))
            ++at_;
    }

    void expect_word(std::string_view word) {
        if (text_.substr(at_, word.size()) != word) fail(at_);
        at_ += word.size();
    }

    Json parse_value(int depth) {
        if (depth > MAX_DEPTH) fail(at_);
        switch (peek()) {
            case '{':
                return parse_object(depth + 1);
            case '[':
                return parse_array(depth + 1);
            case '"':
                return Json(parse_string());
            case 't':
                expect_word("true");
                return Json(true);
            case 'f':
                expect_word("false");
                return Json(false);
            case 'n':
                expect_word("null");
                return Json(nullptr);
            default:
                if (peek() == '-' || (peek() >= '0' && peek() <= '9')) return parse_number();
                fail(at_);
        }
    }

    Json parse_object(int depth) {
        ++at_;
        Json object = Json::object();
        skip_space();
        if (peek() == '}') {
            ++at_;
            return object;
        }
        // The members stay in their order in the object's vector; the names are found
        // through a hash index, since the object's own lookup walks the whole vector
        // and an object of n members would cost n² to build through it.
        auto& members = static_cast<Json::object_t::Container&>(object.get_ref<Json::object_t&>());
        std::unordered_map<std::string, std::size_t> index;
        for (;;) {
            skip_space();
            if (peek() != '"') fail(at_);
            std::string key = parse_string();
            skip_space();
            if (peek() != ':') fail(at_);
            ++at_;
            skip_space();
            Json value = parse_value(depth);
            // A repeated member keeps its place, and the last value wins.
            const auto [named, added] = index.try_emplace(key, members.size());
            if (added) {
                members.emplace_back(std::move(key), std::move(value));
            } else {
                members[named->second].second = std::move(value);
            }
            skip_space();
            if (peek() == ',') {
                ++at_;
                continue;
            }
            if (peek() == '}') {
                ++at_;
                return object;
            }
            fail(at_);
        }
    }

    Json parse_array(int depth) {
        ++at_;
        Json array = Json::array();
        skip_space();
        if (peek() == ']') {
            ++at_;
            return array;
        }
        for (;;) {
            skip_space();
            array.push_back(parse_value(depth));
            skip_space();
            if (peek() == ',') {
                ++at_;
                continue;
            }
            if (peek() == ']') {
                ++at_;
                return array;
            }
            fail(at_);
        }
    }

    std::uint32_t parse_hex4() {
        if (at_ + 4 > text_.size()) fail(at_);
        std::uint32_t value = 0;
        for (int i = 0; i < 4; ++i) {
            char c = text_[at_++];
            value <<= 4;
            if (c >= '0' && c <= '9')
                value |= static_cast<std::uint32_t>(c - '0');
            else if (c >= 'a' && c <= 'f')
                value |= static_cast<std::uint32_t>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F')
                value |= static_cast<std::uint32_t>(c - 'A' + 10);
            else
                fail(at_ - 1);
        }
        return value;
    }

    std::string parse_string() {
        ++at_;  // opening quote
        std::string out;
        for (;;) {
            if (!more()) fail(at_);
            const char c = text_[at_];
            if (c == '"') {
                ++at_;
                return out;
            }
            if (static_cast<unsigned char>(c) < 0x20) fail(at_);
            if (c != '\\') {
                out += c;
                ++at_;
                continue;
            }
            ++at_;
            if (!more()) fail(at_);
            const char escape = text_[at_++];
            switch (escape) {
                case '"':
                    out += '"';
                    break;
                case '\\':
                    out += '\\';
                    break;
                case '/':
                    out += '/';
                    break;
                case 'b':
                    out += '\b';
                    break;
                case 'f':
                    out += '\f';
                    break;
                case 'n':
                    out += '\n';
                    break;
                case 'r':
                    out += '\r';
                    break;
                case 't':
                    out += '\t';
                    break;
                case 'u': {
                    std::uint32_t code = parse_hex4();
                    if (code >= 0xD800 && code <= 0xDBFF && text_.substr(at_, 2) == "\\u") {
                        const std::size_t mark = at_;
                        at_ += 2;
                        std::uint32_t low = parse_hex4();
                        if (low >= 0xDC00 && low <= 0xDFFF) {
                            code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
                        } else {
                            at_ = mark;  // the next escape stands on its own
                        }
                    }
                    unicode::append(out, code);
                    break;
                }
                default:
                    fail(at_ - 1);
            }
        }
    }

    Json parse_number() {
        const std::size_t start = at_;
        if (peek() == '-') ++at_;
        if (peek() == '0') {
            ++at_;
        } else if (peek() >= '1' && peek() <= '9') {
            while (peek() >= '0' && peek() <= '9') ++at_;
        } else {
            fail(at_);
        }
        bool whole = true;
        if (peek() == '.') {
            whole = false;
            ++at_;
            if (!(peek() >= '0' && peek() <= '9')) fail(at_);
            while (peek() >= '0' && peek() <= '9') ++at_;
        }
        if (peek() == 'e' || peek() == 'E') {
            whole = false;
            ++at_;
            if (peek() == '+' || peek() == '-') ++at_;
            if (!(peek() >= '0' && peek() <= '9')) fail(at_);
            while (peek() >= '0' && peek() <= '9') ++at_;
        }
        const std::string_view number = text_.substr(start, at_ - start);
        Json value = number_value(number, whole, start);
        // Whole numbers within 64 bits always write back as they came: a field that
        // wants an integer sees one in either mode.
        if (numbers_ == Numbers::as_sent && value.dump() != number) return number_text(number);
        return value;
    }
};

// The ASCII form, number texts as they came. Texts are known to be UTF-8.
void write_ascii(const Json& value, JsonLayout layout, std::string& out) {
    const char* comma = layout == JsonLayout::spaced ? ", " : ",";
    if (value.is_object()) {
        out += '{';
        bool first = true;
        for (const auto& [key, item] : value.items()) {
            if (!std::exchange(first, false)) out += comma;
            out += Json(key).dump(-1, ' ', true);
            out += layout == JsonLayout::spaced ? ": " : ":";
            write_ascii(item, layout, out);
        }
        out += '}';
    } else if (value.is_array()) {
        out += '[';
        bool first = true;
        for (const auto& item : value) {
            if (!std::exchange(first, false)) out += comma;
            write_ascii(item, layout, out);
        }
        out += ']';
    } else if (is_number_text(value)) {
        out.append(value.get_binary().begin(), value.get_binary().end());
    } else {
        out += value.dump(-1, ' ', true);
    }
}

}  // namespace

bool is_valid_utf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto byte = static_cast<unsigned char>(text[i]);
        std::size_t length;
        std::uint32_t code;
        if (byte < 0x80) {
            ++i;
            continue;
        } else if ((byte & 0xE0) == 0xC0) {
            length = 2;
            code = byte & 0x1F;
        } else if ((byte & 0xF0) == 0xE0) {
            length = 3;
            code = byte & 0x0F;
        } else if ((byte & 0xF8) == 0xF0) {
            length = 4;
            code = byte & 0x07;
        } else {
            return false;
        }
        if (i + length > text.size()) return false;
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) return false;
            code = (code << 6) | (next & 0x3F);
        }
        static constexpr std::uint32_t SMALLEST[] = {0, 0, 0x80, 0x800, 0x10000};
        if (code < SMALLEST[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
            return false;
        }
        i += length;
    }
    return true;
}

Json decode_json(std::string_view bytes, Numbers numbers) {
    const Encoding encoding = detect(bytes);
    if (encoding == Encoding::utf8) {
        if (!is_valid_utf8(bytes)) throw ValueError("Réponse illisible : texte non UTF-8.");
        return Parser(bytes, numbers).parse_document();
    }
    const std::string text = to_utf8(bytes, encoding);
    return Parser(text, numbers).parse_document();
}

bool is_number_text(const Json& value) {
    return value.is_binary() && value.get_binary().has_subtype() &&
           value.get_binary().subtype() == NUMBER_TEXT;
}

bool has_valid_texts(const Json& value) {
    if (value.is_string()) return is_valid_utf8(value.get_ref<const std::string&>());
    if (value.is_array()) {
        return std::all_of(value.begin(), value.end(),
                           [](const Json& item) { return has_valid_texts(item); });
    }
    if (value.is_object()) {
        for (const auto& [key, item] : value.items()) {
            if (!is_valid_utf8(key) || !has_valid_texts(item)) return false;
        }
    }
    return true;
}

std::string encode_json_ascii(const Json& value, JsonLayout layout) {
    if (!has_valid_texts(value)) throw ValueError("Texte non UTF-8 : écriture JSON impossible.");
    std::string out;
    write_ascii(value, layout, out);
    return out;
}

}  // namespace korvalt
