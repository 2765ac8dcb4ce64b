// The addon's files in the game folder, where the addon itself looks for them.
#include "sync/game_folder.hpp"

#include <gtest/gtest.h>

#include "tests/support/temp_dir.hpp"

namespace korvalt {
namespace {

namespace fs = std::filesystem;

TEST(GameFolder, TheAddonIsInstalledOnlyWhenItsTocIsAFile) {
    struct Case {
        const char* what;
        bool toc_file;
        bool toc_folder;
        bool expected;
    };
    const Case cases[] = {
        {"nothing", false, false, false},
        {"a folder named like the toc", false, true, false},
        {"the toc", true, false, true},
    };
    for (const auto& c : cases) {
        test::TempDir dir;
        const fs::path wow = dir / "_forever_";
        const fs::path addon = wow / "Interface" / "AddOns" / "Korvalt";
        fs::create_directories(addon);
        if (c.toc_file) test::write_file(addon / "Korvalt.toc", "## Title: Korvalt\n");
        if (c.toc_folder) fs::create_directories(addon / "Korvalt.toc");
        EXPECT_EQ(has_addon(wow), c.expected) << c.what;
        EXPECT_EQ(ratings_cache_file(wow), addon / "Online.lua");
    }
}

TEST(GameFolder, AccountWalkSkipsHiddenEntriesAndTellsFoldersFromSaves) {
    test::TempDir dir;
    const fs::path wow = dir / "_forever_";
    const fs::path accounts = wow / "WTF" / "Account";
    for (const char* account : {"ZED", "ALPHA", ".hidden", "EMPTY"}) {
        fs::create_directories(accounts / account / "SavedVariables");
    }
    fs::create_directories(accounts / "NOFOLDER");
    test::write_file(accounts / "NOFOLDER" / "SavedVariables", "");
    for (const char* account : {"ZED", ".hidden"}) {
        test::write_file(accounts / account / "SavedVariables" / "Korvalt.lua", "KorvaltDB = {}\n");
    }

    EXPECT_EQ(saved_variables_folders(wow),
              (std::vector<fs::path>{accounts / "ALPHA" / "SavedVariables",
                                     accounts / "EMPTY" / "SavedVariables",
                                     accounts / "ZED" / "SavedVariables"}));
    EXPECT_EQ(account_saves(wow),
              (std::vector<fs::path>{accounts / "ZED" / "SavedVariables" / "Korvalt.lua"}));
    EXPECT_TRUE(saved_variables_folders(dir / "elsewhere").empty());
}

}  // namespace
}  // namespace korvalt
