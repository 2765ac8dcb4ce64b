// The Windows defaults of the game folder and the data directory, from the
// environment Windows sets (names with accents and blanks included).
#include <gtest/gtest.h>

#include "sync/paths.hpp"
#include "tests/support/temp_dir.hpp"

namespace korvalt {
namespace {

namespace fs = std::filesystem;

TEST(WindowsPaths, DefaultGameFolder) {
    {
        test::ScopedEnv program_files("ProgramFiles(x86)", "D:\\Logiciels (x86)\\Jeux à moi");
        EXPECT_EQ(path_text(compute_default_wow()),
                  "D:\\Logiciels (x86)\\Jeux à moi\\World of Warcraft\\_forever_");
    }
    test::ScopedEnv program_files("ProgramFiles(x86)", nullptr);
    EXPECT_EQ(path_text(compute_default_wow()),
              "C:\\Program Files (x86)\\World of Warcraft\\_forever_");
}

TEST(WindowsPaths, DataDirectory) {
    test::ScopedEnv profile("USERPROFILE", "C:\\Users\\Zoé");
    {
        test::ScopedEnv local("LOCALAPPDATA", "C:\\Users\\Zoé\\AppData\\Local");
        EXPECT_EQ(path_text(compute_data_dir()), "C:\\Users\\Zoé\\AppData\\Local\\Korvalt");
    }
    // Never the case on Windows, but the rule still holds: the home folder's .local/share.
    test::ScopedEnv local("LOCALAPPDATA", "");
    EXPECT_EQ(path_text(compute_data_dir()), "C:\\Users\\Zoé\\.local\\share\\Korvalt");
}

TEST(WindowsPaths, ResolvingMakesDrivePathsWithoutDots) {
    test::TempDir dir;
    fs::create_directories(dir / L"réel");
    const auto resolved = resolve_path(dir / L"réel" / "absent" / ".." / "x");
    EXPECT_TRUE(resolved.is_absolute());
    EXPECT_EQ(resolved.filename(), "x");
    EXPECT_EQ(resolved.parent_path().filename(), fs::path(L"réel"));
}

}  // namespace
}  // namespace korvalt
