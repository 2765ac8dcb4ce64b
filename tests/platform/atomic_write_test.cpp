// The one way the program writes its small files.
#include "platform/atomic_write.hpp"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/errors.hpp"
#include "tests/support/temp_dir.hpp"

namespace korvalt {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::TempDir;
using test::write_file;

// Runs atomic_write on real files in a temporary folder per test and checks the bytes the target
// holds, the names left in its folder and the errors that come out. names_in returns the direct
// entries as a set, so one comparison finds both a stray temporary file and a missing target, in
// whatever order the folder is listed. The last two tests write from several threads, which only
// count what goes wrong; the checks on those counts come after the joins.
std::set<std::string> names_in(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

TEST(AtomicWrite, CreatesOrReplacesTheWholeFileAndLeavesNothingElse) {
    TempDir dir;
    const fs::path target = dir / "Online.lua";
    atomic_write(target, "first, longer content");
    EXPECT_EQ(read_file(target), "first, longer content");
    // Six bytes replace 21, so writing over the old bytes without cutting the file would leave a
    // tail behind.
    atomic_write(target, "second");
    EXPECT_EQ(read_file(target), "second");
    atomic_write(target, "");
    EXPECT_EQ(read_file(target), "");
    // The length is given because the literal starts with a zero byte and would otherwise make an
    // empty string. The line ending and the 0x1A are bytes that a text-mode stream on Windows
    // would not carry through unchanged.
    const std::string binary("\0\xFF\r\n\x1A", 5);
    atomic_write(target, binary);
    EXPECT_EQ(read_file(target), binary);
    EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"Online.lua"});
}

#ifndef _WIN32
// Inode numbers and mode bits: POSIX only.
TEST(AtomicWrite, ReplacesThroughANewFileSoEarlierReadersKeepTheOldContent) {
    TempDir dir;
    const fs::path target = dir / "windows.json";
    write_file(target, "old");
    struct stat before {};
    ASSERT_EQ(::stat(target.c_str(), &before), 0);
    // The old and the new file exist side by side until the rename, so the new one cannot have
    // been given the old one's inode number.
    atomic_write(target, "new");
    struct stat after {};
    ASSERT_EQ(::stat(target.c_str(), &after), 0);
    EXPECT_NE(before.st_ino, after.st_ino);  // a rename, not a rewrite in place
}

TEST(AtomicWrite, OwnerOnlyAccessGivesMode0600) {
    TempDir dir;
    const fs::path target = dir / "x.token";
    atomic_write(target, "t", platform::Access::owner_only);
    struct stat info {};
    ASSERT_EQ(::stat(target.c_str(), &info), 0);
    // The mask drops the file type but keeps the set-id and sticky bits, so those must be clear
    // too.
    EXPECT_EQ(info.st_mode & 07777, 0600u);
}
#endif

TEST(AtomicWrite, FailuresAreOsErrorsThatNameTheTargetAndLeaveNoTemporaryFile) {
    TempDir dir;
    fs::create_directory(dir / "taken");
    write_file(dir / "taken" / "inside", "kept");
    write_file(dir / "plain", "content");
    const std::set<std::string> before = {"taken", "plain"};
    struct Case {
        const char* what;
        fs::path target;
    };
    const Case cases[] = {
        // The folder is not created for the caller: the temporary file cannot be made.
        {"missing folder", dir / "missing" / "windows.json"},
        // The folder path names a file.
        {"folder is a file", dir / "plain" / "windows.json"},
        // The temporary file is written, the rename fails: the target is a folder.
        {"target is a folder", dir / "taken"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            atomic_write(c.target, "x");
            // Unlike FAIL, this does not return from the test, so the remaining cases still run.
            ADD_FAILURE() << "written";
        } catch (const OsError& error) {
            // The user knows the target; the temporary name would only puzzle them.
            const std::string message = error.what();
            EXPECT_TRUE(message.ends_with(" : " + c.target.string())) << message;
            EXPECT_EQ(message.find(".tmp"), std::string::npos) << message;
        }
        EXPECT_EQ(names_in(dir.path()), before);
    }
    EXPECT_FALSE(fs::exists(dir / "missing"));
    EXPECT_EQ(read_file(dir / "plain"), "content");
    EXPECT_EQ(names_in(dir / "taken"), std::set<std::string>{"inside"});
    EXPECT_EQ(read_file(dir / "taken" / "inside"), "kept");
}

TEST(AtomicWrite, ConcurrentWritersOfDifferentFilesNeverCollide) {
    TempDir dir;
    constexpr int WRITERS = 8;
    constexpr int ROUNDS = 50;
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int w = 0; w < WRITERS; ++w) {
        threads.emplace_back([&, w] {
            for (int r = 0; r < ROUNDS; ++r) {
                // An exception that left the thread's function would end the whole test program,
                // so it is counted here and checked after the joins.
                try {
                    atomic_write(dir / ("file" + std::to_string(w)),
                                 std::to_string(w) + ":" + std::to_string(r));
                } catch (...) {
                    ++failures;
                }
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(failures.load(), 0);
    for (int w = 0; w < WRITERS; ++w) {
        // One writer's rounds run in order, so its last one must be what stays: file3 holds
        // "3:49".
        EXPECT_EQ(read_file(dir / ("file" + std::to_string(w))),
                  std::to_string(w) + ":" + std::to_string(ROUNDS - 1));
    }
    EXPECT_EQ(names_in(dir.path()).size(), std::size_t{WRITERS});
}

TEST(AtomicWrite, ConcurrentWritersOfOneFileNeverShowAMix) {
    TempDir dir;
    const fs::path target = dir / "shared.json";
    constexpr int WRITERS = 6;
    constexpr int ROUNDS = 40;
    std::vector<std::string> contents;
    // Each content has its own letter and its own length: w = 2 gives 202000 times 'c'. A mix of
    // two writes, or a part of one, therefore equals none of them.
    for (int w = 0; w < WRITERS; ++w)
        contents.emplace_back(200000 + w * 1000, static_cast<char>('a' + w));
    // Written before the reader starts, so that it does not find the target missing.
    atomic_write(target, contents[0]);

    std::atomic<bool> writing{true};
    std::atomic<int> torn{0};
    std::thread reader([&] {
        while (writing) {
            const std::string seen = read_file(target);
            bool whole = false;
            for (const auto& content : contents) whole = whole || seen == content;
            if (!whole) ++torn;
        }
    });
    std::vector<std::thread> writers;
    std::atomic<int> failures{0};
    for (int w = 0; w < WRITERS; ++w) {
        writers.emplace_back([&, w] {
            for (int r = 0; r < ROUNDS; ++r) {
                try {
                    atomic_write(target, contents[w]);
                } catch (...) {
                    ++failures;
                }
            }
        });
    }
    // The flag is cleared after the writers end, so that the reader watches through all their
    // writes, and before the reader is joined, or that join would wait for ever.
    for (auto& thread : writers) thread.join();
    writing = false;
    reader.join();

    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(torn.load(), 0);
    const std::string last = read_file(target);
    // Any of the writers may come last, so any one whole content is accepted.
    EXPECT_NE(std::find(contents.begin(), contents.end(), last), contents.end());
    EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"shared.json"});
}

}  // namespace
}  // namespace korvalt
