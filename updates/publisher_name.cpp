/*
 * Turns publisher names from two notations, the setting's text and DER, into one list of typed
 * attributes that can be compared and logged. parse_publishers cuts the text into entries and
 * hands each to parse_entry, which throws on what it cannot take; decode_name walks the nested DER
 * with one Reader per level and answers nullopt instead. Both write types in dotted form, through
 * type_of or dotted, and same_attributes, names_someone and name_text rely on that common form.
 * Nothing is kept between calls.
 */
#include "updates/publisher_name.hpp"

#include <algorithm>
#include <cstdint>

#include "platform/errors.hpp"
#include "sync/unicode.hpp"

namespace korvalt::updates {
namespace {

// The keywords of the setting's text, in upper case. The first one of each type is the
// one the journal writes.
struct Keyword {
    const char* keyword;
    const char* type;
};
constexpr Keyword KEYWORDS[] = {
    {"CN", COMMON_NAME},
    {"O", ORGANIZATION},
    {"OU", "2.5.4.11"},
    {"C", "2.5.4.6"},
    {"L", "2.5.4.7"},
    {"ST", "2.5.4.8"},
    {"S", "2.5.4.8"},
    {"STREET", "2.5.4.9"},
    {"SERIALNUMBER", "2.5.4.5"},
    {"E", "1.2.840.113549.1.9.1"},
    {"EMAILADDRESS", "1.2.840.113549.1.9.1"},
    {"DC", "0.9.2342.19200300.100.1.25"},
    {"UID", "0.9.2342.19200300.100.1.1"},
    {"TITLE", "2.5.4.12"},
    {"SN", "2.5.4.4"},
    {"GIVENNAME", "2.5.4.42"},
    {"GN", "2.5.4.42"},
    {"POSTALCODE", "2.5.4.17"},
    {"BUSINESSCATEGORY", "2.5.4.15"},
    {"ORGANIZATIONIDENTIFIER", "2.5.4.97"},
    {"JURISDICTIONC", "1.3.6.1.4.1.311.60.2.1.3"},
    {"JURISDICTIONST", "1.3.6.1.4.1.311.60.2.1.2"},
    {"JURISDICTIONL", "1.3.6.1.4.1.311.60.2.1.1"},
};

bool is_blank(char c) {
    return c == ' ' || c == '\t';
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// ASCII letters only, whatever the locale; other bytes pass unchanged.
char upper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// An object identifier in dotted form: two components or more, the first 0, 1 or 2,
// no empty component and no leading zero.
bool is_dotted_identifier(std::string_view text) {
    std::size_t components = 0;
    std::size_t begin = 0;
    while (true) {
        std::size_t end = text.find('.', begin);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view part = text.substr(begin, end - begin);
        if (part.empty() || !std::all_of(part.begin(), part.end(), is_digit)) return false;
        if (part.size() > 1 && part[0] == '0') return false;
        if (components == 0 && (part.size() > 1 || part[0] > '2')) return false;
        ++components;
        // Only the end of the text stops the loop. After a trailing dot, as in "2.5.", it runs
        // once more and the empty part is refused.
        if (end == text.size()) break;
        begin = end + 1;
    }
    return components >= 2;
}

// The type that `text` names, or empty.
std::string type_of(std::string_view text) {
    std::string upper_text;
    for (char c : text) upper_text += upper(c);
    for (const auto& keyword : KEYWORDS) {
        if (upper_text == keyword.keyword) return keyword.type;
    }
    if (upper_text.starts_with("OID.")) text.remove_prefix(4);
    return is_dotted_identifier(text) ? std::string(text) : std::string();
}

// A run of characters, each marked when a backslash kept it as it is.
struct Marked {
    std::string text;
    // Runs parallel to `text`, one flag per byte. Both grow only through add, which keeps their
    // indexes aligned for trimmed and for the search for "=".
    std::vector<bool> escaped;

    void add(char c, bool kept) {
        text += c;
        escaped.push_back(kept);
    }
    // Without the blanks at either end that no backslash kept.
    std::string trimmed(std::size_t begin, std::size_t end) const {
        while (begin < end && is_blank(text[begin]) && !escaped[begin]) ++begin;
        while (end > begin && is_blank(text[end - 1]) && !escaped[end - 1]) --end;
        return text.substr(begin, end - begin);
    }
};

// Works in two passes: the first resolves backslashes and splits at bare commas, the second splits
// each attribute at its first bare "=". "CN=A\, B, O=C" becomes CN "A, B" and O "C". The flags in
// Marked carry the escapes from the first pass to the second.
Name parse_entry(std::string_view entry) {
    const auto refused = [&] {
        std::string text = "Éditeur accepté invalide : ";
        text += entry;
        return ValueError(text);
    };
    // Starts with one attribute because commas only open further ones. A trailing comma therefore
    // leaves an empty attribute, which the second pass refuses for want of "=".
    std::vector<Marked> attributes(1);
    for (std::size_t i = 0; i < entry.size(); ++i) {
        if (entry[i] == '\\') {
            // A backslash with nothing after it has no character to keep.
            if (++i == entry.size()) throw refused();
            attributes.back().add(entry[i], true);
        } else if (entry[i] == ',') {
            attributes.emplace_back();
        } else {
            attributes.back().add(entry[i], false);
        }
    }
    Name name;
    for (const auto& attribute : attributes) {
        std::size_t equals = 0;
        // Stops at the first "=" that no backslash kept; later ones belong to the value, so
        // "CN=a=b" has the value "a=b".
        while (equals < attribute.text.size() &&
               (attribute.text[equals] != '=' || attribute.escaped[equals])) {
            ++equals;
        }
        if (equals == attribute.text.size()) throw refused();
        const std::string type = type_of(attribute.trimmed(0, equals));
        std::string value = attribute.trimmed(equals + 1, attribute.text.size());
        if (type.empty() || value.empty()) throw refused();
        name.push_back({type, std::move(value)});
    }
    // Every parsed entry thus has a non-empty CN and O, so an accepted identity cannot match a
    // certificate that lacks them.
    if (!names_someone(name)) throw refused();
    return name;
}

// DER, as far as a name needs it: one-byte tags, definite lengths.
class Reader {
  public:
    // Holds a view, not a copy: the bytes must outlive the reader and the contents it hands out.
    explicit Reader(std::string_view bytes) : bytes_(bytes) {}
    bool done() const { return bytes_.empty(); }
    // The next element's tag and contents, or false when none can be read.
    bool next(unsigned char& tag, std::string_view& contents) {
        if (bytes_.size() < 2) return false;
        tag = static_cast<unsigned char>(bytes_[0]);
        if ((tag & 0x1f) == 0x1f) return false;  // a tag of several bytes: none in a name
        std::size_t length = static_cast<unsigned char>(bytes_[1]);
        std::size_t at = 2;
        // With the high bit set, the low seven bits count the length bytes that follow: 82 01 00
        // means two bytes, a length of 256, and contents starting at offset 4. A count of zero is
        // the indefinite form and is refused, as are more than four bytes.
        if (length & 0x80) {
            const std::size_t count = length & 0x7f;
            if (count == 0 || count > 4 || bytes_.size() < 2 + count) return false;
            length = 0;
            for (std::size_t i = 0; i < count; ++i) {
                length = (length << 8) | static_cast<unsigned char>(bytes_[at++]);
            }
        }
        // `at` never exceeds the size here, so the subtraction cannot wrap; adding `at` to the
        // length instead would need its own overflow check.
        if (bytes_.size() - at < length) return false;
        contents = bytes_.substr(at, length);
        bytes_.remove_prefix(at + length);
        return true;
    }

  private:
    std::string_view bytes_;
};

std::optional<std::string> dotted(std::string_view identifier) {
    std::string text;
    std::uint64_t component = 0;
    bool first = true;
    if (identifier.empty()) return std::nullopt;
    for (std::size_t i = 0; i < identifier.size(); ++i) {
        const auto byte = static_cast<unsigned char>(identifier[i]);
        const bool starts = i == 0 || !(static_cast<unsigned char>(identifier[i - 1]) & 0x80);
        if (starts && byte == 0x80) return std::nullopt;  // a padded component
        // Tested before the shift: below 2^56, seven more bits still fit in 64, so no high bits
        // are lost.
        if (component >> 56) return std::nullopt;
        component = (component << 7) | (byte & 0x7f);
        if (byte & 0x80) continue;
        if (first) {
            // The first two numbers share one component, 40 times the first plus the second. The
            // second stays below 40 under 0 and 1, so everything from 80 up belongs to 2: 42 is
            // "1.2" and 1079 is "2.999".
            const std::uint64_t arc = component < 40 ? 0 : component < 80 ? 1 : 2;
            text = std::to_string(arc);
            text += '.';
            text += std::to_string(component - 40 * arc);
            first = false;
        } else {
            text += '.';
            text += std::to_string(component);
        }
        component = 0;
    }
    // The last byte still announced another one, so the identifier is cut short.
    if (static_cast<unsigned char>(identifier.back()) & 0x80) return std::nullopt;
    return text;
}

// The text of a value of kind `tag`, as UTF-8; nullopt for a kind that is no text.
std::optional<std::string> value_text(unsigned char tag, std::string_view contents) {
    std::string text;
    switch (tag) {
        case 0x0c:  // UTF8String
            return std::string(contents);
        case 0x12:  // NumericString
        case 0x13:  // PrintableString
        case 0x14:  // TeletexString, read as Latin-1 as the usual readers do
        case 0x16:  // IA5String
        case 0x1a:  // VisibleString
            // Each byte is taken as the code point of the same number, so E9 is passed on as
            // U+00E9.
            for (char c : contents) unicode::append(text, static_cast<unsigned char>(c));
            return text;
        case 0x1e: {  // BMPString: UTF-16, big-endian
            if (contents.size() % 2) return std::nullopt;
            for (std::size_t i = 0; i < contents.size(); i += 2) {
                std::uint32_t unit = (static_cast<unsigned char>(contents[i]) << 8) |
                                     static_cast<unsigned char>(contents[i + 1]);
                // A high surrogate joins the low one after it: D83D DE00 gives 0x10000 + 0xF400 +
                // 0x200 = 0x1F600. The extra step of i skips the second unit.
                if (unit >= 0xd800 && unit < 0xdc00 && i + 3 < contents.size()) {
                    const std::uint32_t low = (static_cast<unsigned char>(contents[i + 2]) << 8) |
                                              static_cast<unsigned char>(contents[i + 3]);
                    if (low >= 0xdc00 && low < 0xe000) {
                        unit = 0x10000 + ((unit - 0xd800) << 10) + (low - 0xdc00);
                        i += 2;
                    }
                }
                // A joined pair is above this range by now, so what is caught here is a surrogate
                // without its partner.
                if (unit >= 0xd800 && unit < 0xe000) return std::nullopt;
                unicode::append(text, unit);
            }
            return text;
        }
        case 0x1c:  // UniversalString: UCS-4, big-endian
            if (contents.size() % 4) return std::nullopt;
            for (std::size_t i = 0; i < contents.size(); i += 4) {
                std::uint32_t code = 0;
                for (std::size_t j = 0; j < 4; ++j) {
                    code = (code << 8) | static_cast<unsigned char>(contents[i + j]);
                }
                if (code > 0x10ffff || (code >= 0xd800 && code < 0xe000)) return std::nullopt;
                unicode::append(text, code);
            }
            return text;
        default:
            return std::nullopt;
    }
}

}  // namespace

std::vector<Name> parse_publishers(std::string_view text) {
    std::vector<Name> names;
    std::size_t begin = 0;
    // Runs one past the last character so that the end of the text closes the last entry as a ";"
    // would.
    for (std::size_t i = 0; i <= text.size(); ++i) {
        // The backslash stays in the entry, since parse_entry resolves it; here the pair is only
        // stepped over. In "\\;" the first backslash keeps the second, so the ";" still separates.
        if (i + 1 < text.size() && text[i] == '\\') {
            ++i;  // the kept character, even a ";"
            continue;
        }
        if (i < text.size() && text[i] != ';') continue;
        const std::string_view entry = text.substr(begin, i - begin);
        begin = i + 1;
        if (std::all_of(entry.begin(), entry.end(), is_blank)) continue;
        names.push_back(parse_entry(entry));
    }
    return names;
}

std::optional<Name> decode_name(std::string_view der) {
    Reader outer(der);
    unsigned char tag = 0;
    std::string_view sequence;
    // The outer sequence must fill `der` exactly: bytes after it make the name unreadable. An
    // empty sequence is well formed and gives an empty Name, which names_someone turns down.
    if (!outer.next(tag, sequence) || tag != 0x30 || !outer.done()) return std::nullopt;
    Name name;
    Reader relative_names(sequence);
    while (!relative_names.done()) {
        std::string_view set;
        if (!relative_names.next(tag, set) || tag != 0x31 || set.empty()) return std::nullopt;
        // A set may hold several attributes. They are appended to the same flat list, so the
        // grouping into sets does not show in the Name.
        Reader attributes(set);
        while (!attributes.done()) {
            std::string_view pair;
            if (!attributes.next(tag, pair) || tag != 0x30) return std::nullopt;
            Reader fields(pair);
            std::string_view identifier, value;
            unsigned char value_tag = 0;
            if (!fields.next(tag, identifier) || tag != 0x06 || !fields.next(value_tag, value) ||
                !fields.done()) {
                return std::nullopt;
            }
            auto type = dotted(identifier);
            auto text = value_text(value_tag, value);
            if (!type || !text) return std::nullopt;
            name.push_back({std::move(*type), std::move(*text)});
        }
    }
    return name;
}

// Sorts copies of both and compares them, so repeats count: two equal OU attributes do not match a
// single one. Values are compared byte for byte, with letter case and blanks significant.
bool same_attributes(const Name& a, const Name& b) {
    if (a.size() != b.size()) return false;
    const auto order = [](const NameAttribute& x, const NameAttribute& y) {
        return x.type != y.type ? x.type < y.type : x.value < y.value;
    };
    Name sorted_a = a, sorted_b = b;
    std::sort(sorted_a.begin(), sorted_a.end(), order);
    std::sort(sorted_b.begin(), sorted_b.end(), order);
    return sorted_a == sorted_b;
}

bool names_someone(const Name& name) {
    const auto has = [&name](const char* type) {
        return std::any_of(name.begin(), name.end(), [type](const NameAttribute& attribute) {
            return attribute.type == type && !attribute.value.empty();
        });
    };
    return has(COMMON_NAME) && has(ORGANIZATION);
}

std::string name_text(const Name& name) {
    std::string text;
    for (const auto& attribute : name) {
        if (!text.empty()) text += ", ";
        const auto keyword = std::find_if(
            std::begin(KEYWORDS), std::end(KEYWORDS),
            [&attribute](const Keyword& known) { return attribute.type == known.type; });
        text += keyword != std::end(KEYWORDS) ? keyword->keyword : attribute.type.c_str();
        text += '=';
        const std::string& value = attribute.value;
        for (std::size_t i = 0; i < value.size(); ++i) {
            const auto c = static_cast<unsigned char>(value[i]);
            // Bytes from 0x80 up are not touched, which leaves UTF-8 sequences whole. A line feed
            // becomes "\x0a", so a name cannot break a journal line.
            if (c < 0x20 || c == 0x7f) {
                static constexpr char DIGITS[] = "0123456789abcdef";
                text += "\\x";
                text += DIGITS[c >> 4];
                text += DIGITS[c & 15];
                continue;
            }
            // Blanks at either end get a backslash because parse_entry would trim them otherwise.
            // A tab never reaches this point; it was written as "\x09" above.
            const bool edge_blank = is_blank(value[i]) && (i == 0 || i + 1 == value.size());
            if (c == '\\' || c == ',' || c == ';' || edge_blank) text += '\\';
            text += value[i];
        }
    }
    return text;
}

}  // namespace korvalt::updates
