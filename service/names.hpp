// What the ranked lobby accepts in a character name: UTF-8 text without the characters
// that cannot be seen or that change how the text around them is shown, and the form
// under which two names count as the same.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace korvalt::service {

// Whether `code` is a control character (general category Cc: U+0000 to U+001F and
// U+007F to U+009F), an invisible format character (Cf: soft hyphen, zero-width
// characters, bidirectional controls, tags...), the line separator U+2028 (Zl) or the
// paragraph separator U+2029 (Zp), as sync/unicode.hpp knows them.
bool is_hidden_or_control(char32_t code);

// The code points of `text`, or absent unless it is well-formed UTF-8 (no overlong
// form, no surrogate, nothing beyond U+10FFFF, no sequence cut short).
std::optional<std::u32string> decode_utf8(std::string_view text);

// `name` with the ASCII letters A to Z in lower case and every other byte unchanged:
// "Arthéon" and "ARTHéON" fold alike, "Arthéon" and "ArthÉon" do not.
std::string fold_ascii(std::string_view name);

}  // namespace korvalt::service
