// windows.json as it is written and read back: one line, ", " and ": " between its
// parts, everything outside ASCII as lower-case \u escapes (surrogate pairs beyond the
// BMP), and the same two paths when it is read.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/errors.hpp"
#include "tests/support/temp_dir.hpp"
#include "windows_app/core/settings.hpp"

namespace korvalt::desktop {
namespace {

TEST(Settings, WrittenFormAndReadingBack) {
    struct Case {
        const char* name;
        const char* wow;
        const char* written;  // the game folder's JSON string
    };
    const Case cases[] = {
        {"plain", "/g/_forever_", R"("/g/_forever_")"},
        // DEL is ASCII, but the encoder writes it escaped, as a control character.
        {"quote, backslash, controls, DEL", "/g/a\"b\\c\td\x01\x7f",
         R"("/g/a\"b\\c\td\u0001\u007f")"},
        {"accents, in lower-case hex digits", "/g/éÆ", R"("/g/\u00e9\u00c6")"},
        {"beyond the BMP", "/g/𝄞", R"("/g/\ud834\udd1e")"},
    };
    test::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::filesystem::path game(std::u8string(c.wow, c.wow + std::strlen(c.wow))),
            save = game / "Korvalt.lua";
        const std::string text = settings_text(game, save);
        std::string written = c.written;
        written.pop_back();  // the closing quote: the save goes on from the game folder
        EXPECT_EQ(text, std::string("{\"wow\": ") + c.written + ", \"save\": " + written +
                            "/Korvalt.lua\"}");
        write_settings(dir.path(), game, save);
        EXPECT_EQ(test::read_file(dir.path() / SETTINGS_NAME), text);
        Settings back;
        read_settings(dir.path() / SETTINGS_NAME, back);
        EXPECT_EQ(back.wow, game);
        EXPECT_EQ(back.save, std::optional(save));
    }
}

TEST(Settings, APathThatIsNotUtf8IsNotWritten) {
    const std::filesystem::path game = std::string("/g/\xff");
    EXPECT_THROW(settings_text(game, game / "Korvalt.lua"), ValueError);
}

}  // namespace
}  // namespace korvalt::desktop
