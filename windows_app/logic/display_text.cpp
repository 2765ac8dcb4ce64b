#include "windows_app/logic/display_text.hpp"

#include <algorithm>
#include <set>
#include <unordered_map>
#include <vector>

#include "sync/unicode.hpp"

namespace korvalt::desktop {

namespace {

constexpr char32_t FIRST_STRONG_ISOLATE = 0x2068, POP_DIRECTIONAL_ISOLATE = 0x2069;

// The byte offsets of the isolates of `text` that come in pairs (an U+2068 closed by a
// later U+2069, nested or not).
std::set<std::size_t> paired_isolates(std::string_view text) {
    std::set<std::size_t> paired;
    std::vector<std::size_t> open;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t start = at;
        const char32_t code = unicode::next(text, at);
        if (code == FIRST_STRONG_ISOLATE) {
            open.push_back(start);
        } else if (code == POP_DIRECTIONAL_ISOLATE && !open.empty()) {
            paired.insert(open.back());
            paired.insert(start);
            open.pop_back();
        }
    }
    return paired;
}

std::string shown_text(std::string_view text, std::size_t limit, bool keep_isolates) {
    const std::set<std::size_t> isolates =
        keep_isolates ? paired_isolates(text) : std::set<std::size_t>();
    std::string shown;
    shown.reserve(std::min(text.size(), limit * 4 + 8));
    std::size_t characters = 0;
    std::size_t marks = 0;
    std::size_t open = 0;  // isolates kept and not yet closed
    bool space = false;    // a space is due before the next character
    const auto cut = [&] {
        shown += "…";
        for (; open > 0; --open) unicode::append(shown, POP_DIRECTIONAL_ISOLATE);
        return shown;
    };
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t start = at;
        const char32_t code = unicode::next(text, at);
        // The blank braille pattern draws as a space: it counts as one.
        if (unicode::is_breaking(code) || unicode::is_space(code) || code == 0x2800) {
            space = !shown.empty();
            marks = 0;
            continue;
        }
        if (!isolates.empty() && isolates.contains(start)) {
            // An isolate that the text closes again: a name isolated within a line.
            if (code == FIRST_STRONG_ISOLATE) {
                if (characters + (space ? 1 : 0) >= limit) return cut();
                if (space) {
                    shown += ' ';
                    ++characters;
                    space = false;
                }
                ++open;
            } else {
                --open;
            }
            unicode::append(shown, code);
            marks = 0;
            continue;
        }
        if (unicode::is_format(code) || unicode::is_ignorable(code) ||
            unicode::is_hangul_filler(code))
            continue;
        if (unicode::is_combining(code)) {
            // Kept on the character before it, within the limit; a mark with no
            // character before it (at the start, after a space) has nothing to sit on.
            if (characters != 0 && !space && marks < MARKS_LIMIT) {
                ++marks;
                unicode::append(shown, code);
            }
            continue;
        }
        if (characters + (space ? 1 : 0) >= limit) return cut();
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

}  // namespace

std::string display_text(std::string_view text, std::size_t limit) {
    return shown_text(text, limit, false);
}

std::string display_line(std::string_view text, std::size_t limit) {
    return shown_text(text, limit, true);
}

std::string display_name(std::string_view name, std::size_t limit) {
    const std::string shown = display_text(name, limit);
    return "\u2068" + (shown.empty() ? std::string(INVISIBLE_NAME) : shown) + "\u2069";
}

std::string look_alike_key(std::string_view name) {
    const std::string shown = display_text(name, NAME_LIMIT);
    std::u32string form;
    for (std::size_t at = 0; at < shown.size();)
        unicode::append_look_alike(form, unicode::next(shown, at));
    std::string key;
    for (const char32_t code : form) unicode::append(key, code);
    return key;
}

namespace {

// The last `length` code points of `text` (all of it when shorter).
std::string ending(const std::u32string& text, std::size_t length) {
    std::string out;
    for (std::size_t i = text.size() - std::min(length, text.size()); i < text.size(); ++i)
        unicode::append(out, text[i]);
    return out;
}

std::u32string code_points(std::string_view text) {
    std::u32string codes;
    for (std::size_t at = 0; at < text.size();) codes += unicode::next(text, at);
    return codes;
}

}  // namespace

std::vector<std::string> look_alike_marks(const std::vector<std::string>& names,
                                          const std::vector<std::string>& ids,
                                          std::string_view own) {
    std::vector<std::string> marks(names.size());
    std::unordered_map<std::string, std::vector<std::size_t>> groups;
    for (std::size_t i = 0; i < names.size(); ++i) groups[look_alike_key(names[i])].push_back(i);
    const std::string own_key = own.empty() ? std::string() : look_alike_key(own);
    for (const auto& [key, members] : groups) {
        if (members.size() < 2 && (own_key.empty() || key != own_key)) continue;
        std::vector<std::u32string> shown;
        std::size_t longest = 0;
        for (const std::size_t i : members) {
            shown.push_back(code_points(display_text(ids[i], TEXT_LIMIT)));
            longest = std::max(longest, shown.back().size());
        }
        // The shortest ending that tells the group's ids apart; ids are unique, so the
        // whole ids always do.
        std::size_t length = LOOK_ALIKE_MARK;
        for (; length < longest; ++length) {
            std::set<std::u32string> seen;
            bool distinct = true;
            for (const auto& id : shown) {
                distinct = seen.insert(id.substr(id.size() - std::min(length, id.size()))).second;
                if (!distinct) break;
            }
            if (distinct) break;
        }
        for (std::size_t n = 0; n < members.size(); ++n)
            marks[members[n]] = ending(shown[n], length);
    }
    return marks;
}

std::string inert_markup(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        out += c;
        if (c == '<' || c == '&') out += "\u2060";
    }
    return out;
}

}  // namespace korvalt::desktop
