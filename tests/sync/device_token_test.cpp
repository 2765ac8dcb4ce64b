// The device token and its file in the data directory.
#include "sync/device_token.hpp"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <filesystem>
#include <optional>
#include <regex>
#include <set>
#include <string>

#include "platform/errors.hpp"
#include "tests/support/temp_dir.hpp"

namespace korvalt {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::TempDir;
using test::write_file;

const std::string SERVER = "https://korvalt.example";
const std::string SAVE = R"(C:\WoW\_forever_\WTF\Account\ABC\SavedVariables\Korvalt.lua)";
const std::string STORED = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

bool looks_like_token(const std::string& text) {
    return std::regex_match(text, std::regex("[0-9a-f]{64}"));
}

#ifndef _WIN32
// Mode bits are POSIX only; Windows keeps access in the file's ACL.
unsigned mode_of(const fs::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return 0;
    return info.st_mode & 07777;
}
#endif

TEST(DeviceToken, TheFileIsNamedAfterTheOriginAndSaveText) {
    TempDir dir;
    // SHA-256 of "https://korvalt.example\n" followed by the save text, worked out apart.
    const std::string key = "0ee08fa1ae3a960378dabc0e6f59fe7809751c842345ded7d341361f3e04e268";
    EXPECT_EQ(token_key(SERVER, SAVE), key);
    const auto token = device_token(SERVER, SAVE, false, true, dir.path());
    ASSERT_TRUE(token);
    EXPECT_EQ(read_file(dir / (key + ".token")), *token);
}

TEST(DeviceToken, RenewAndCreateFollowTheTable) {
    struct Case {
        bool renew;
        bool create;
        bool stored;
        enum { STORED_TOKEN, NEW_TOKEN, ABSENT } result;
    };
    const Case cases[] = {
        {false, true, true, Case::STORED_TOKEN},  {false, true, false, Case::NEW_TOKEN},
        {true, true, true, Case::NEW_TOKEN},      {true, true, false, Case::NEW_TOKEN},
        {false, false, true, Case::STORED_TOKEN}, {false, false, false, Case::ABSENT},
        {true, false, true, Case::ABSENT},        {true, false, false, Case::ABSENT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "renew " << c.renew << ", create " << c.create << ", stored " << c.stored);
        TempDir root;
        const fs::path data = root / "Korvalt";
        const fs::path file = token_path(SERVER, SAVE, data);
        if (c.stored) write_file(file, STORED);

        const auto token = device_token(SERVER, SAVE, c.renew, c.create, data);
        switch (c.result) {
            case Case::STORED_TOKEN:
                EXPECT_EQ(token, STORED);
                EXPECT_EQ(read_file(file), STORED);
                break;
            case Case::NEW_TOKEN:
                ASSERT_TRUE(token);
                EXPECT_TRUE(looks_like_token(*token)) << *token;
                EXPECT_NE(*token, STORED);
                EXPECT_EQ(read_file(file), *token);  // the old token is gone from the file
                break;
            case Case::ABSENT:
                EXPECT_EQ(token, std::nullopt);
                if (c.stored) {
                    EXPECT_EQ(read_file(file), STORED);
                } else {
                    EXPECT_FALSE(fs::exists(data));  // not even the data directory
                }
                break;
        }
        // Only the token file, never a leftover.
        if (fs::exists(data)) {
            EXPECT_EQ(std::distance(fs::directory_iterator(data), fs::directory_iterator()), 1);
        }
    }
}

TEST(DeviceToken, ANewTokenIsPrivateHexInAPrivateFolder) {
    // Spelt with a trailing separator too, which names the same folder.
    for (const char* name : {"Korvalt", "Korvalt/"}) {
        SCOPED_TRACE(name);
        TempDir root;
        const fs::path data = root / "home" / ".local" / "share" / name;
        const auto first = device_token(SERVER, SAVE, false, true, data);
        ASSERT_TRUE(first);
        EXPECT_TRUE(looks_like_token(*first)) << *first;
        const fs::path file = token_path(SERVER, SAVE, data);
        EXPECT_EQ(read_file(file), *first);  // 64 characters, no line end
#ifndef _WIN32
        EXPECT_EQ(mode_of(file), 0600u);
        EXPECT_EQ(mode_of(data), 0700u);
#endif

        const auto renewed = device_token(SERVER, SAVE, true, true, data);
        ASSERT_TRUE(renewed);
        EXPECT_NE(*renewed, *first);
#ifndef _WIN32
        EXPECT_EQ(mode_of(file), 0600u);
#endif
    }
}

#ifndef _WIN32
TEST(DeviceToken, AnExistingDataDirectoryKeepsItsAccess) {
    TempDir root;
    const fs::path data = root / "Korvalt";
    fs::create_directory(data);
    ASSERT_EQ(::chmod(data.c_str(), 0755), 0);
    ASSERT_TRUE(device_token(SERVER, SAVE, false, true, data));
    EXPECT_EQ(mode_of(data), 0755u);
}
#endif

TEST(DeviceToken, EachOriginAndPathTextHasItsOwnToken) {
    TempDir root;
    const fs::path data = root / "data";
    fs::create_directories(root / "game" / "SavedVariables");
    write_file(root / "game" / "SavedVariables" / "Korvalt.lua", "save");
    fs::create_directory_symlink(root / "game", root / "link");

    const std::string saves[] = {
        SAVE,
        R"(c:\wow\_forever_\wtf\account\abc\savedvariables\korvalt.lua)",
        (root / "game" / "SavedVariables" / "Korvalt.lua").string(),
        (root / "link" / "SavedVariables" / "Korvalt.lua").string(),
    };
    std::set<std::string> tokens;
    for (const auto& save : saves) tokens.insert(*device_token(SERVER, save, false, true, data));
    tokens.insert(*device_token("https://other.example", SAVE, false, true, data));
    EXPECT_EQ(tokens.size(), 5u);
    EXPECT_EQ(std::distance(fs::directory_iterator(data), fs::directory_iterator()), 5);
    // And each is found again.
    for (const auto& save : saves)
        EXPECT_TRUE(tokens.count(*device_token(SERVER, save, false, false, data)));
}

TEST(DeviceToken, OnlyAStoredTokenOf64LowerCaseHexDigitsIsRead) {
    TempDir root;
    const fs::path file = token_path(SERVER, SAVE, root.path());

    write_file(file, STORED);
    EXPECT_EQ(device_token(SERVER, SAVE, false, true, root.path()), STORED);

    std::string upper = STORED;
    upper[10] = 'A';
    for (const std::string& bad :
         {std::string("abc\xC3\xA9"), std::string("\x80"), STORED + "\xFF", std::string("short"),
          STORED + "\n", STORED + "\r\nX-Injected: 1", STORED.substr(1), upper, std::string(),
          STORED.substr(0, 63) + "g"}) {
        SCOPED_TRACE(bad);
        write_file(file, bad);
        EXPECT_THROW(device_token(SERVER, SAVE, false, true, root.path()), ValueError);
        EXPECT_THROW(device_token(SERVER, SAVE, false, false, root.path()), ValueError);
        EXPECT_EQ(read_file(file), bad);
        // Renewing never reads the old file.
        EXPECT_EQ(device_token(SERVER, SAVE, true, false, root.path()), std::nullopt);
    }
    const auto renewed = device_token(SERVER, SAVE, true, true, root.path());
    ASSERT_TRUE(renewed);
    EXPECT_EQ(read_file(file), *renewed);
}

TEST(DeviceToken, UnreadableFileOrUncreatableFolderIsAnOsError) {
    TempDir root;
    fs::create_directories(token_path(SERVER, SAVE, root.path()));  // a folder where the file goes
    EXPECT_THROW(device_token(SERVER, SAVE, false, true, root.path()), OsError);

    write_file(root / "taken", "a file where the data directory goes");
    EXPECT_THROW(device_token(SERVER, SAVE, false, true, root / "taken"), OsError);
    EXPECT_THROW(device_token(SERVER, SAVE, false, true, root / "taken" / "Korvalt"), OsError);
}

}  // namespace
}  // namespace korvalt
