// How the windows show text that comes from outside the program (names and texts
// from the service, system error texts, paths): on one line, with nothing invisible
// that could reorder or hide what is around it, and at a bounded length.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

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

// `text` as one line: controls, line and paragraph separators, every kind of space
// and the blank braille pattern become a single space (none at either end), invisible
// format characters (bidirectional controls, zero-width characters, byte order
// marks...), every default-ignorable code point (variation selectors, U+034F,
// unassigned ones that fonts hide) and the Hangul fillers are dropped,
// bytes that are not UTF-8 become U+FFFD, marks beyond MARKS_LIMIT on one character
// (and marks with no character before them) are dropped, and a text longer than
// `limit` characters is cut and ends with "…".
std::string display_text(std::string_view text, std::size_t limit = TEXT_LIMIT);

// A line that the program has put together from its own words and names shown with
// display_name: display_text, but the isolates that come in pairs (U+2068 closed by a
// later U+2069) are kept, so that the names keep their isolation on the line. A text
// cut short closes the isolates it leaves open.
std::string display_line(std::string_view text, std::size_t limit = LINE_LIMIT);

// Shown for a name in which the display rule leaves nothing to see.
inline constexpr const char* INVISIBLE_NAME = "(nom invisible)";

// A name within other text: display_text cut at `limit`, as an isolated run
// (U+2068 … U+2069), so that whatever script it is in, it cannot reorder the text
// around it; INVISIBLE_NAME when nothing of it is left to see.
std::string display_name(std::string_view name, std::size_t limit = NAME_LIMIT);

// The key under which two names look alike once shown: the name under the display
// rule (cut at NAME_LIMIT, as a list shows it) in its look-alike form
// (unicode::append_look_alike), as UTF-8. Case, compatibility forms, NFC against NFD
// and the common Latin look-alikes of Cyrillic and Greek letters do not count.
std::string look_alike_key(std::string_view name);

// Tells apart players whose names look alike in a list: for each of `names` (the
// players' ids in text form in `ids`, in the same order), empty when no other name of
// the list, nor `own` (the player's own name, listed nowhere), has its look-alike key;
// otherwise the end of its id shown under the display rule, as short as it can be
// (LOOK_ALIKE_MARK characters, or more until those ends differ within its group).
inline constexpr std::size_t LOOK_ALIKE_MARK = 4;
std::vector<std::string> look_alike_marks(const std::vector<std::string>& names,
                                          const std::vector<std::string>& ids,
                                          std::string_view own = {});

// `text` with a word joiner (U+2060, invisible) after each "<" and "&", so that no
// part of it reads as a tag or an entity where the system, not the program, decides
// whether a text is markup (the notification area's tooltip and notices).
std::string inert_markup(std::string_view text);

}  // namespace korvalt::desktop
