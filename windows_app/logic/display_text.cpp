#include "windows_app/logic/display_text.hpp"

#include <algorithm>

#include "sync/unicode.hpp"

namespace korvalt::desktop {

std::string display_text(std::string_view text, std::size_t limit) {
    std::string shown;
    shown.reserve(std::min(text.size(), limit * 4 + 8));
    std::size_t characters = 0;
    std::size_t marks = 0;
    bool space = false;  // a space is due before the next character
    for (std::size_t at = 0; at < text.size();) {
        const char32_t code = unicode::next(text, at);
        if (unicode::is_breaking(code) || unicode::is_space(code)) {
            space = !shown.empty();
            marks = 0;
            continue;
        }
        if (unicode::is_format(code)) continue;
        if (unicode::is_combining(code)) {
            // Kept on the character before it, within the limit; a mark with no
            // character before it (at the start, after a space) has nothing to sit on.
            if (characters != 0 && !space && marks < MARKS_LIMIT) {
                ++marks;
                unicode::append(shown, code);
            }
            continue;
        }
        if (characters + (space ? 1 : 0) >= limit) {
            shown += "…";
            return shown;
        }
        if (space) {
            shown += ' ';
            ++characters;
            space = false;
        }
        unicode::append(shown, code);
        ++characters;
        marks = 0;
    }
    return shown;
}

std::string display_name(std::string_view name, std::size_t limit) {
    return "\u2068" + display_text(name, limit) + "\u2069";
}

}  // namespace korvalt::desktop
