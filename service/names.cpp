#include "service/names.hpp"

#include "sync/unicode.hpp"

namespace korvalt::service {

bool is_hidden_or_control(char32_t code) {
    return unicode::is_breaking(code) || unicode::is_format(code);
}

std::optional<std::u32string> decode_utf8(std::string_view text) {
    if (!unicode::valid_utf8(text)) return std::nullopt;
    std::u32string codes;
    codes.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) codes.push_back(unicode::next(text, at));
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
