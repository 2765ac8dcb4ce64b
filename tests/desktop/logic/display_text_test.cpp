// The display rule for outside text, as a table of hostile names and texts, and the
// UTF-8 reader under it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sync/unicode.hpp"
#include "windows_app/logic/display_text.hpp"

namespace korvalt::desktop {
namespace {

// Checks how outside text is made fit to show, by comparing exact output strings. Tables of inputs
// go through the display functions, then come the key and marks that tell look-alike names apart,
// the neutralising of markup, and at the end the UTF-8 reader and character classes by themselves.
// The tests share no state and call free functions, so they can run in any order. A row's text of
// explanation is printed when its comparison fails.
struct Case {
    const char* what;
    std::string in;
    std::string out;
};

std::string repeated(const std::string& piece, int times) {
    std::string all;
    for (int i = 0; i < times; ++i) all += piece;
    return all;
}

TEST(DisplayText, HostileTexts) {
    const std::string acute = "\u0301";
    // Some literals are split because a hex escape takes in every hex digit after it: "\x7fc"
    // would be one escape, not DEL and a c. The row with NUL passes its length, 7 bytes with
    // U+009B taking two, since a plain literal would end at the NUL. The overlong and surrogate
    // row expects five replacement characters for five bytes: each bad byte is replaced by itself.
    const std::vector<Case> cases = {
        {"plain French", "Arthéon « Ébène » l’ancien", "Arthéon « Ébène » l’ancien"},
        {"line feed, CR, tab", "a\nb\r\nc\td", "a b c d"},
        {"next line, line and paragraph separators", "a\u0085b\u2028c\u2029d", "a b c d"},
        {"a faked line of the window", "Arthéon\u2028Session classée active",
         "Arthéon Session classée active"},
        {"NUL and DEL and C1",
         std::string("a\0b\x7f"
                     "c\u009b",
                     7),
         "a b c"},
        {"runs of spaces of every kind", "  a \u00a0\u2003\u3000 b  ", "a b"},
        {"bidirectional override", "Arthéon\u202e", "Arthéon"},
        {"isolates and embeddings", "\u2066a\u2067b\u2068c\u2069\u202ad\u202c", "abcd"},
        {"zero-width and byte order mark", "A\u200br\u200ct\u200dh\u2060\ufeffur", "Arthur"},
        {"soft hyphen and tags", "Ar\u00adth\U000E0041ur", "Arthur"},
        {"two marks kept", "e" + acute + "\u0323", "e" + acute + "\u0323"},
        {"a stack of marks cut to two", "Z" + repeated(acute, 40) + "a", "Z" + acute + acute + "a"},
        {"marks with nothing under them", acute + "a " + acute + "b", "a b"},
        {"invalid UTF-8",
         "a\xff"
         "b\xc3",
         "a\ufffdb\ufffd"},
        {"overlong and surrogate", "\xc0\xaf\xed\xa0\x80", repeated("\ufffd", 5)},
        {"only invisible", "\u200b\u202e\n", ""},
        {"no-break and ideographic spaces at the end", "Arthéon\u00a0\u3000", "Arthéon"},
        {"Hangul fillers", "\u3164\u115f\u1160\uffa0", ""},
        {"Hangul fillers within a name", "Ar\u3164th\uffa0ur", "Arthur"},
        {"blank braille patterns", "\u2800a\u2800\u2800b\u2800", "a b"},
        {"variation selectors and U+034F", "Arthéon\ufe0f\u034f\U000E0100", "Arthéon"},
        {"unassigned default ignorables", "A\u2065r\ufff0t\ufff8h\U000E0FFFur", "Arthur"},
        {"Mongolian free variation selector", "a\u180bb", "ab"},
        {"marks of Unicode 15.0 are marks", "a" + repeated("\U0001E4EC", 5),
         "a\U0001E4EC\U0001E4EC"},
    };
    for (const auto& c : cases) EXPECT_EQ(display_text(c.in), c.out) << c.what;
}

TEST(DisplayText, LengthIsCutWithAnEllipsis) {
    // The limit does not count the ellipsis: six characters at limit 6 come back whole, while
    // seven give six and then the ellipsis.
    EXPECT_EQ(display_text("abcdef", 6), "abcdef");
    EXPECT_EQ(display_text("abcdefg", 6), "abcdef…");
    // No space before the ellipsis, marks stay on their character, a character is
    // never split.
    EXPECT_EQ(display_text("abc def", 4), "abc…");
    // Marks take no room in the limit: at 2, the a and the b count, and both marks on the b come
    // along before the ellipsis.
    EXPECT_EQ(display_text("ab\u0301\u0323cd", 2), "ab\u0301\u0323…");
    EXPECT_EQ(display_text("ééééé", 3), "ééé…");
    // Each emoji is four bytes of UTF-8 but counts as one, so a limit of 2 keeps eight bytes and
    // the ellipsis.
    EXPECT_EQ(display_text("😀😀😀", 2), "😀😀…");
    // A mebibyte of error text costs one line.
    const std::string huge(1 << 20, 'x');
    // Without a second argument the cut falls at TEXT_LIMIT.
    EXPECT_EQ(display_text(huge), std::string(TEXT_LIMIT, 'x') + "…");
}

TEST(DisplayText, NamesAreIsolatedRuns) {
    // U+2068 opens an isolate and U+2069 closes it, so the direction of the name cannot reorder
    // the text around it.
    EXPECT_EQ(display_name("Arthéon"), "\u2068Arthéon\u2069");
    // A name that tries to reverse what follows it, or to close the isolate early.
    EXPECT_EQ(display_name("Arthéon\u202e\u2069\u202d"), "\u2068Arthéon\u2069");
    EXPECT_EQ(display_name("عربي"), "\u2068عربي\u2069");
    // The ellipsis stands inside the isolate, and the closing mark comes after the cut, so a long
    // name still ends its own run.
    EXPECT_EQ(display_name(std::string(NAME_LIMIT + 1, 'n')),
              "\u2068" + std::string(NAME_LIMIT, 'n') + "…\u2069");
}

TEST(DisplayText, LinesKeepTheIsolatesAroundTheirNames) {
    // This name has already lost its override and gained its pair of isolate marks; the line rule
    // must keep that pair while it strips the rest.
    const std::string name = display_name("Brumeval\u202e");
    // A closing mark pairs with the nearest open one. In the row of three, the second U+2068 is
    // closed, so the first has no partner and is dropped.
    const std::vector<Case> cases = {
        {"a name in a line", name + " te défie.", "\u2068Brumeval\u2069 te défie."},
        {"nested", "\u2068a\u2068b\u2069\u2069", "\u2068a\u2068b\u2069\u2069"},
        {"unpaired ones go", "\u2069a\u2068b", "ab"},
        {"one pair of three", "\u2068a\u2068b\u2069", "a\u2068b\u2069"},
        {"overrides go still", "\u2068\u202ea\u2069", "\u2068a\u2069"},
        {"spaces stay outside", "x \u2068a \u2069 y", "x \u2068a\u2069 y"},
    };
    for (const auto& c : cases) EXPECT_EQ(display_line(c.in), c.out) << c.what;
    // Cut inside a name, the line closes its isolate.
    EXPECT_EQ(display_line("ab \u2068cdef\u2069 g", 5), "ab \u2068cd…\u2069");
    // Unlike display_line, display_text removes isolate marks even when they are paired.
    EXPECT_EQ(display_text(name + " te défie."), "Brumeval te défie.");
}

TEST(DisplayText, NamesWithNothingToSee) {
    // Every name here is made of characters that are dropped or blank, or of marks with no base,
    // so nothing is left and the placeholder takes the name's place, inside the usual isolate.
    for (const char* name : {"", "   ", "\u3164", "\u115f\u1160", "\uffa0\u2800", "\u200b\ufe0f",
                             "\u0301\u0301", "\U000E0041\u2065"})
        EXPECT_EQ(display_name(name), "\u2068(nom invisible)\u2069") << name;
    EXPECT_EQ(display_name("\u3164A"), "\u2068A\u2069");
}

TEST(LookAlike, NamesThatLookTheSameShareAKey) {
    struct Pair {
        const char* a;
        const char* b;
        bool alike;
        const char* why;
    };
    // Keys are compared with each other and never with a fixed value, so the form of a key may
    // change as long as these pairs still agree or differ. The false rows matter as much as the
    // true ones: folding must not go so far as to drop accents.
    const Pair pairs[] = {
        {"Arthéon", "Arthéon\u00a0", true, "a trailing no-break space"},
        {"Arthéon", "Arth\u200béon", true, "a zero-width space"},
        {"Arthéon", "Arthéon\ufe0f", true, "a variation selector"},
        {"Arthéon", "Arthe\u0301on", true, "NFD"},
        {"Arthéon", "ARTHÉON", true, "case"},
        {"Arthéon", "\u0410rth\u00e9on", true, "Cyrillic capital А"},
        {"Arthéon", "Arth\u0435\u0301\u043en", true, "Cyrillic е and о"},
        {"Arthéon", "Arth\u00e9\u03bfn", true, "Greek ο"},
        {"NIKO", "\u039d\u0399\u039a\u039f", true, "Greek capitals"},
        {"Fiona", "\ufb01ona", true, "a compatibility ligature"},
        {"Ana", "\uff21\uff4e\uff41", true, "fullwidth letters"},
        {"Strasse", "Straße", true, "full case folding"},
        {"\uac00", "\u1100\u1161", true, "a Hangul syllable and its jamo"},
        {"Arthéon", "Artheon", false, "an accent"},
        {"Arthéon", "Arthèon", false, "another accent"},
        {"Мирослава", "Мирослав", false, "another length"},
        {"Ana", "Ada", false, "another letter"},
    };
    // Comparing the equality with the flag checks both directions: a key that is too loose fails
    // the false rows, one that is too strict the true ones.
    for (const auto& p : pairs)
        EXPECT_EQ(look_alike_key(p.a) == look_alike_key(p.b), p.alike) << p.why;
}

TEST(LookAlike, MarksTellLookAlikePlayersApartByTheirIds) {
    using Names = std::vector<std::string>;
    // Two pairs, one player alone, one player like the player's own name.
    const Names names = {"Arthéon", "Bo", "ARTHÉON", "Cy", "\u0410n\u0430", "Ana", "Мира"};
    // Ids stand at the same index as their names. A shared name is marked with the last four
    // characters of its id, so 20103 gives 0103, and a shorter id such as 5 is used whole.
    const Names ids = {"101", "102", "20103", "104", "5", "10006", "107"};
    // The third argument is one more name to compare with: it is why the last player gets a mark
    // here and none in the call without it.
    EXPECT_EQ(look_alike_marks(names, ids, "Mира"),
              (Names{"101", "", "0103", "", "5", "0006", "107"}));
    EXPECT_EQ(look_alike_marks(names, ids), (Names{"101", "", "0103", "", "5", "0006", ""}));
    // Ends alike on four characters: as many more as it takes.
    EXPECT_EQ(look_alike_marks({"Ana", "ANA", "Ana\u00a0"}, {"a-11111", "b-11111", "c-21111"}),
              (Names{"a-11111", "b-11111", "c-21111"}));
    // An id is outside text too.
    EXPECT_EQ(look_alike_marks({"Ana", "ANA"}, {"x\u202e1234", "1235"}), (Names{"1234", "1235"}));
}

// A word joiner, U+2060, goes in after each < and &, so neither starts a tag or an entity, yet the
// text looks the same. The > needs nothing.
TEST(InertMarkup, NoTagOrEntityIsLeft) {
    EXPECT_EQ(inert_markup("<font size=7>A&amp;B</font>"),
              "<\u2060font size=7>A&\u2060amp;B<\u2060/font>");
    EXPECT_EQ(inert_markup("Arthéon"), "Arthéon");
}

TEST(Unicode, Utf8ReadsAndWritesEveryLength) {
    // The code points cover sequences of one to four bytes, with U+0000, U+FFFF and the last code
    // point, U+10FFFF, at the edges.
    for (const char32_t code :
         {U'\0', U'A', U'\u00e9', U'\u2028', U'\uffff', U'\U0001f600', U'\U0010ffff'}) {
        std::string text;
        unicode::append(text, code);
        // next moves this index past what it read; ending at the size of the text shows that the
        // whole sequence was consumed.
        std::size_t at = 0;
        EXPECT_EQ(unicode::next(text, at), code);
        EXPECT_EQ(at, text.size());
        EXPECT_TRUE(unicode::valid_utf8(text));
    }
    // U+FFFD properly encoded is valid, so reading that character is not in itself a sign of bad
    // bytes.
    EXPECT_TRUE(unicode::valid_utf8("\ufffd"));
    // In order: a lone continuation byte, a cut sequence, an overlong form, a value above
    // U+10FFFF, a surrogate and a five-byte form.
    for (const std::string bad : {"\x80", "\xc3", "\xe0\x80\x80", "\xf4\x90\x80\x80",
                                  "\xed\xbf\xbf", "\xf8\x88\x80\x80\x80"})
        EXPECT_FALSE(unicode::valid_utf8(bad)) << bad.size();
}

TEST(Unicode, CategoriesAtTheirEdges) {
    EXPECT_TRUE(unicode::is_breaking(0x1F) && unicode::is_breaking(0x85) &&
                unicode::is_breaking(0x2029));
    EXPECT_FALSE(unicode::is_breaking(' ') || unicode::is_breaking(0xA0));
    EXPECT_TRUE(unicode::is_format(0xAD) && unicode::is_format(0x200B) &&
                unicode::is_format(0x202E) && unicode::is_format(0xFEFF) &&
                unicode::is_format(0xE007F));
    // U+2028 belongs to the breaking characters, so it must not count as a format character too.
    EXPECT_FALSE(unicode::is_format('a') || unicode::is_format(0x2028));
    EXPECT_TRUE(unicode::is_combining(0x300) && unicode::is_combining(0x36F) &&
                unicode::is_combining(0x20DD));
    // U+02FF and U+0370 are the neighbours just outside the block U+0300 to U+036F.
    EXPECT_FALSE(unicode::is_combining(0x2FF) || unicode::is_combining(0x370) ||
                 unicode::is_combining('e'));
}

}  // namespace
}  // namespace korvalt::desktop
