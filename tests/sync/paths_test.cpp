#include "sync/paths.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string_view>

#include "tests/support/temp_dir.hpp"

namespace korvalt {
namespace {

TEST(Paths, DefaultGameFolderFollowsProgramFilesOrTheWinePrefix) {
    test::ScopedEnv home("HOME", "/home/player");
    {
        test::ScopedEnv program_files("ProgramFiles(x86)", "/games/pf86");
        test::ScopedEnv wine("WINEPREFIX", "/ignored");
        EXPECT_EQ(compute_default_wow(), "/games/pf86/World of Warcraft/_forever_");
    }
    {
        test::ScopedEnv program_files("ProgramFiles(x86)", nullptr);
        test::ScopedEnv wine("WINEPREFIX", "/games/prefix");
        EXPECT_EQ(compute_default_wow(),
                  "/games/prefix/drive_c/Program Files (x86)/World of Warcraft/_forever_");
    }
    {
        test::ScopedEnv program_files("ProgramFiles(x86)", nullptr);
        test::ScopedEnv wine("WINEPREFIX", nullptr);
        EXPECT_EQ(compute_default_wow(),
                  "/home/player/.wine/drive_c/Program Files (x86)/World of Warcraft/_forever_");
    }
}

TEST(Paths, DataDirectoryIsUnderLocalAppDataWhenSetAndNotEmpty) {
    test::ScopedEnv home("HOME", "/home/player");
    {
        test::ScopedEnv local("LOCALAPPDATA", "/data/local");
        EXPECT_EQ(compute_data_dir(), "/data/local/Korvalt");
    }
    for (const char* value : {"", static_cast<const char*>(nullptr)}) {
        test::ScopedEnv local("LOCALAPPDATA", value);
        EXPECT_EQ(compute_data_dir(), "/home/player/.local/share/Korvalt");
    }
}

// A session that sets XDG_DATA_HOME after the program has kept its data in the usual
// folder (the pairing, the settings) goes on with that folder until the new one exists.
TEST(Paths, TheUsualDataFolderStaysInUseUntilXdgDataHomeHoldsOne) {
    struct Case {
        const char* name;
        std::string_view usual;  // what ~/.local/share/Korvalt is: "folder", "file" or ""
        bool named;              // $XDG_DATA_HOME/Korvalt exists
        const char* xdg;         // XDG_DATA_HOME, relative to the test's folder
        const char* expected;
    };
    const Case cases[] = {
        {"only the usual folder", "folder", false, "xdg", "home/.local/share/Korvalt"},
        {"both", "folder", true, "xdg", "xdg/Korvalt"},
        {"neither", "", false, "xdg", "xdg/Korvalt"},
        {"only the named folder", "", true, "xdg", "xdg/Korvalt"},
        {"a file where the usual folder would be", "file", false, "xdg", "xdg/Korvalt"},
        {"XDG_DATA_HOME is the usual place", "folder", false, "home/.local/share",
         "home/.local/share/Korvalt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        const std::filesystem::path usual = dir / "home/.local/share/Korvalt";
        const std::filesystem::path named = dir / c.xdg / "Korvalt";
        std::filesystem::create_directories(dir / "home");
        if (c.usual == "folder") std::filesystem::create_directories(usual);
        if (c.usual == "file") test::write_file(usual, "");
        if (c.named) std::filesystem::create_directories(named);
        test::ScopedEnv home("HOME", (dir / "home").c_str());
        test::ScopedEnv local("LOCALAPPDATA", nullptr);
        test::ScopedEnv data_home("XDG_DATA_HOME", (dir / c.xdg).c_str());
        const DataDirChoice choice = choose_data_dir();
        EXPECT_EQ(choice.folder, dir / c.expected);
        EXPECT_EQ(compute_data_dir(), dir / c.expected);
        // The folder passed over is told, only when it is one.
        EXPECT_EQ(choice.passed_over, choice.folder == named ? std::nullopt : std::optional(named));
    }
}

TEST(Paths, TheCachedValuesAreTakenOnce) {
    const auto first = data_dir();
    test::ScopedEnv local("LOCALAPPDATA", "/somewhere/else");
    EXPECT_EQ(data_dir(), first);
}

TEST(Paths, ResolvingExpandsTheHomeFolderAndFollowsLinks) {
    test::TempDir dir;
    test::ScopedEnv home("HOME", dir.path().c_str());
    std::filesystem::create_directories(dir / "real");
    std::filesystem::create_directory_symlink(dir / "real", dir / "link");
    EXPECT_EQ(resolve_path("~/link/missing/../x"), dir / "real" / "x");
    EXPECT_EQ(resolve_path("~"), dir.path());
    EXPECT_EQ(resolve_path("~other/x").filename(), "x");  // not the home folder
    EXPECT_TRUE(resolve_path("relative").is_absolute());
}

}  // namespace
}  // namespace korvalt
