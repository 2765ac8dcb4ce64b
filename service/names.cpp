#include "service/names.hpp"

#include <algorithm>
#include <array>
#include <utility>

namespace korvalt::service {
namespace {

// The format characters (Cf), as inclusive ranges in increasing order.
constexpr std::array<std::pair<char32_t, char32_t>, 21> FORMAT = {{
    {0x00AD, 0x00AD},   {0x0600, 0x0605},   {0x061C, 0x061C},   {0x06DD, 0x06DD},
    {0x070F, 0x070F},   {0x0890, 0x0891},   {0x08E2, 0x08E2},   {0x180E, 0x180E},
    {0x200B, 0x200F},   {0x202A, 0x202E},   {0x2060, 0x2064},   {0x2066, 0x206F},
    {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD}, {0x110CD, 0x110CD},
    {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0001, 0xE0001},
    {0xE0020, 0xE007F},
}};

}  // namespace

bool is_hidden_or_control(char32_t code) {
    if (code <= 0x1F || (code >= 0x7F && code <= 0x9F)) return true;  // Cc
    if (code == 0x2028 || code == 0x2029) return true;                // Zl, Zp
    // The first range that ends at or after `code`.
    const auto range = std::lower_bound(FORMAT.begin(), FORMAT.end(), code,
                                        [](const auto& r, char32_t c) { return r.second < c; });
    return range != FORMAT.end() && range->first <= code;
}

std::optional<std::u32string> decode_utf8(std::string_view text) {
    std::u32string codes;
    codes.reserve(text.size());
    std::size_t at = 0;
    while (at < text.size()) {
        const auto lead = static_cast<unsigned char>(text[at]);
        std::size_t length = 0;
        char32_t code = 0;
        char32_t least = 0;  // below this, the form is overlong
        if (lead < 0x80) {
            length = 1;
            code = lead;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
            code = lead & 0x1F;
            least = 0x80;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            code = lead & 0x0F;
            least = 0x800;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            code = lead & 0x07;
            least = 0x10000;
        } else {
            return std::nullopt;  // a continuation byte, 0xC0, 0xC1 or 0xF5 and above
        }
        if (text.size() - at < length) return std::nullopt;
        for (std::size_t i = 1; i < length; ++i) {
            const auto next = static_cast<unsigned char>(text[at + i]);
            if ((next & 0xC0) != 0x80) return std::nullopt;
            code = (code << 6) | (next & 0x3F);
        }
        if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
            return std::nullopt;
        }
        codes.push_back(code);
        at += length;
    }
    return codes;
}

std::string fold_ascii(std::string_view name) {
    std::string folded(name);
    for (char& c : folded) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return folded;
}

}  // namespace korvalt::service
