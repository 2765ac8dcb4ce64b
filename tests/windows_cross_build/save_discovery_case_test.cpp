// Windows compares file names without regard to letter case, and so do the save
// discovery's ordering and the path comparison it relies on.
#include <gtest/gtest.h>

#include "platform/errors.hpp"
#include "platform/files.hpp"
#include "platform/windows.hpp"
#include "sync/save_discovery.hpp"
#include "tests/support/temp_dir.hpp"

namespace korvalt {
namespace {

TEST(WindowsNames, AccountsAreOrderedWithoutRegardToCase) {
    test::TempDir dir;
    const auto accounts = dir / "WTF" / "Account";
    for (const char* name : {"beta", "Alpha", "GAMMA"}) {
        test::write_file(accounts / name / "SavedVariables" / "Korvalt.lua", "KorvaltDB = {}\n");
    }
    try {
        find_save(dir.path());
        FAIL() << "several saves must be refused";
    } catch (const ValueError& error) {
        const std::string text = error.what();
        const auto alpha = text.find("Alpha");
        const auto beta = text.find("beta");
        const auto gamma = text.find("GAMMA");
        ASSERT_NE(alpha, std::string::npos);
        EXPECT_LT(alpha, beta);
        EXPECT_LT(beta, gamma);
    }
}

TEST(WindowsNames, PathsCompareWithoutRegardToCase) {
    struct Case {
        const wchar_t* a;
        const wchar_t* b;
        bool equal;
        bool less;
    };
    const Case cases[] = {
        {L"C:\\Jeux\\WoW", L"c:\\JEUX\\wow", true, false},
        {L"C:\\a\\Beta", L"C:\\A\\gamma", false, true},
        {L"C:\\a\\Zed", L"C:\\a\\alpha", false, false},
        {L"C:\\Éte", L"C:\\éTE", true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(platform::narrow(c.a) + " / " + platform::narrow(c.b));
        EXPECT_EQ(platform::path_equal(c.a, c.b), c.equal);
        EXPECT_EQ(platform::path_less(c.a, c.b), c.less);
    }
}

TEST(WindowsNames, AProvidedSaveTakesTheNamesOfTheFoldersThatExist) {
    test::TempDir dir;
    test::write_file(dir / "SavedVariables" / "Other.lua", "x");
    // The same folder written otherwise is that folder, whose name is then right.
    EXPECT_EQ(find_save(dir.path(), dir / "SAVEDVARIABLES" / "Korvalt.lua"),
              platform::resolve_links(dir / "SavedVariables") / "Korvalt.lua");
    // The file's own name must still be written as it will be created.
    EXPECT_THROW(find_save(dir.path(), dir / "SavedVariables" / "KORVALT.lua"), ValueError);
}

}  // namespace
}  // namespace korvalt
