#include "sync/paths.hpp"

#include <gtest/gtest.h>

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
