// How the windows show text that comes from outside the program (names and texts
// from the service, system error texts, paths): on one line, with nothing invisible
// that could reorder or hide what is around it, and at a bounded length.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace korvalt::desktop {

// Longest name shown, in characters (a character being a base with its marks).
inline constexpr std::size_t NAME_LIMIT = 32;
// Longest name in a tooltip, where a cut name is shown whole.
inline constexpr std::size_t TOOLTIP_NAME_LIMIT = 200;
// Longest text from the service (an error text) on a status line.
inline constexpr std::size_t TEXT_LIMIT = 300;
// Longest text of any status line: longer than any text of the program's own.
inline constexpr std::size_t LINE_LIMIT = 600;
// Marks kept on one character: enough for every script's usual stacks, too few to
// spill into the line above or below.
inline constexpr std::size_t MARKS_LIMIT = 2;

// `text` as one line: controls, line and paragraph separators and every kind of
// space become a single space (none at either end), invisible format characters
// (bidirectional controls, zero-width characters, byte order marks...) are dropped,
// bytes that are not UTF-8 become U+FFFD, marks beyond MARKS_LIMIT on one character
// (and marks with no character before them) are dropped, and a text longer than
// `limit` characters is cut and ends with "…".
std::string display_text(std::string_view text, std::size_t limit = TEXT_LIMIT);

// A name within other text: display_text cut at `limit`, as an isolated run
// (U+2068 … U+2069), so that whatever script it is in, it cannot reorder the text
// around it.
std::string display_name(std::string_view name, std::size_t limit = NAME_LIMIT);

}  // namespace korvalt::desktop
