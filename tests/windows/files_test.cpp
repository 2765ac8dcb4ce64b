// Files on Windows: names outside the ANSI code page in messages and in the data
// folder's clean-up, readers of a file that writers keep replacing, and paths through
// links.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "platform/atomic_write.hpp"
#include "platform/errors.hpp"
#include "platform/files.hpp"
#include "platform/windows.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/windows/link.hpp"

namespace korvalt {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::vector<fs::path> names_in(const fs::path& folder) {
    std::vector<fs::path> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename());
    return names;
}

TEST(WindowsFiles, ErrorsNameThePathInUtf8) {
    test::TempDir dir;
    const auto missing = dir / L"日本語" / L"Données.json";
    try {
        platform::read_file(missing);
        FAIL() << "read";
    } catch (const MissingFileError& error) {
        EXPECT_NE(std::string(error.what()).find("日本語\\Données.json"), std::string::npos)
            << error.what();
    }
    try {
        atomic_write(missing, "{}");
        FAIL() << "written";
    } catch (const OsError& error) {
        EXPECT_NE(std::string(error.what()).find("日本語"), std::string::npos) << error.what();
    }
}

TEST(WindowsFiles, LeftoversGoBesideNamesOutsideTheCodePage) {
    test::TempDir dir;
    const auto old = fs::file_time_type::clock::now() - 2h;
    for (const fs::path& name :
         {fs::path(L"日本語.json"), fs::path(L"windows.json.0123456789ab.tmp"),
          fs::path(L"Ελληνικά.json.0123456789ab.tmp")}) {
        test::write_file(dir / name, "x");
        fs::last_write_time(dir / name, old);
    }
    remove_stale_temporaries(dir.path(), 60min);
    EXPECT_EQ(names_in(dir.path()), std::vector<fs::path>{fs::path(L"日本語.json")});
}

// Writers replace a file that a reader keeps reading, as the desktop program's
// windows.json or Online.lua are read by it and by the game: every read is one whole
// content, and no reader or writer fails.
TEST(WindowsFiles, ReadersOfAFileBeingReplacedSeeOneWholeContent) {
    test::TempDir dir;
    const auto target = dir / "windows.json";
    std::vector<std::string> contents;
    for (int w = 0; w < 3; ++w)
        contents.emplace_back(100000 + w * 1000, static_cast<char>('a' + w));
    atomic_write(target, contents[0]);

    std::atomic<bool> writing{true};
    std::atomic<int> torn{0}, read_failures{0}, reads{0}, write_failures{0};
    std::string first_failure;
    std::thread reader([&] {
        while (writing) {
            try {
                const std::string seen = platform::read_file(target);
                if (std::find(contents.begin(), contents.end(), seen) == contents.end()) ++torn;
                ++reads;
            } catch (const OsError& error) {
                if (++read_failures == 1) first_failure = error.what();
            }
            std::this_thread::sleep_for(2ms);
        }
    });
    std::vector<std::thread> writers;
    for (int w = 0; w < 3; ++w) {
        writers.emplace_back([&, w] {
            for (int round = 0; round < 20; ++round) {
                try {
                    atomic_write(target, contents[w]);
                } catch (const OsError& error) {
                    if (++write_failures == 1) first_failure = error.what();
                }
            }
        });
    }
    for (auto& thread : writers) thread.join();
    writing = false;
    reader.join();

    EXPECT_GT(reads.load(), 0);
    EXPECT_EQ(torn.load(), 0);
    EXPECT_EQ(read_failures.load(), 0) << first_failure;
    EXPECT_EQ(write_failures.load(), 0) << first_failure;
    EXPECT_EQ(names_in(dir.path()), std::vector<fs::path>{"windows.json"});
}

// A program that opens the file without sharing it for deletion (a virus scanner, an
// editor) holds the replacement up for as long as it keeps the file: a moment is
// waited out; a long hold fails the write cleanly.
TEST(WindowsFiles, AHolderThatDoesNotShareDelaysOrFailsTheReplacement) {
    test::TempDir dir;
    const auto target = dir / "Online.lua";
    atomic_write(target, "ancien");
    auto hold = [&](std::chrono::milliseconds time) {
        return std::thread([&target, time] {
            HANDLE file = CreateFileW(target.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
            EXPECT_NE(file, INVALID_HANDLE_VALUE);
            std::this_thread::sleep_for(time);
            CloseHandle(file);
        });
    };

    std::thread brief = hold(300ms);
    std::this_thread::sleep_for(50ms);
    EXPECT_NO_THROW(atomic_write(target, "nouveau"));
    brief.join();
    EXPECT_EQ(platform::read_file(target), "nouveau");

    std::thread long_hold = hold(8s);
    std::this_thread::sleep_for(50ms);
    EXPECT_THROW(atomic_write(target, "perdu"), OsError);
    long_hold.join();
    EXPECT_EQ(platform::read_file(target), "nouveau");
    EXPECT_EQ(names_in(dir.path()), std::vector<fs::path>{"Online.lua"});
}

TEST(WindowsFiles, LinksAreResolvedToWhereTheyLead) {
    test::TempDir dir;
    fs::create_directories(dir / L"réel" / "dedans");
    const test::FolderLink link(dir / L"réel", dir / "lien");
    ASSERT_TRUE(link.made());
    const fs::path real = platform::resolve_links(dir / L"réel");
    // The system's extended-length form would compare unequal to the usual one.
    EXPECT_FALSE(real.native().starts_with(L"\\\\?\\")) << real;
    EXPECT_TRUE(platform::path_equal(real, dir / L"réel")) << real;
    const struct {
        fs::path given;
        fs::path expected;
    } cases[] = {
        {dir / "lien", real},
        {dir / "lien" / "dedans", real / "dedans"},
        {dir / "lien" / "absent" / "x", real / "absent" / "x"},
        // Windows takes ".." by name before it opens anything.
        {dir / "lien" / ".." / "lien" / "dedans", real / "dedans"},
        {dir / "LIEN" / "DEDANS", real / "dedans"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(platform::path_utf8(c.given));
        EXPECT_EQ(platform::resolve_links(c.given).native(), c.expected.native());
    }
}

}  // namespace
}  // namespace korvalt
