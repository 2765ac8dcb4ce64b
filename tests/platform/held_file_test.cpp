// The hold on a file, as updater mode uses it: what is read through the hold is the
// file's content, whole and in any block size, and what cannot be held fails as the
// other file operations fail. On Linux, where nothing stops another process, a hold
// still reads the file it opened when another file takes its name. Also under Wine
// (tests/windows_cross_build/held_file_test.cpp has what only Windows guarantees).
#include "platform/held_file.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/errors.hpp"
#include "sync/crypto.hpp"
#include "tests/support/temp_dir.hpp"

namespace korvalt {
namespace {

namespace fs = std::filesystem;

std::string read_all(platform::HeldFile& held, std::size_t block_size) {
    std::string bytes;
    std::vector<char> block(block_size);
    for (;;) {
        const std::size_t got = held.read(block);
        EXPECT_LE(got, block.size());
        if (got == 0) return bytes;
        bytes.append(block.data(), got);
        // A short read means the end: the next one says so.
        if (got < block.size()) {
            EXPECT_EQ(held.read(block), 0u);
            return bytes;
        }
    }
}

TEST(HeldFile, ReadsTheWholeFileInAnyBlockSize) {
    test::TempDir dir;
    std::string content;
    for (int i = 0; i < 70000; ++i) content += static_cast<char>(i * 7919 % 256);
    const struct {
        const char* name;
        std::string bytes;
        std::size_t block;
    } cases[] = {
        {"empty", "", 4096},
        {"one byte", "x", 1},
        {"smaller than a block", content.substr(0, 1000), 262144},
        {"blocks and a rest", content, 4096},
        {"exactly two blocks", content.substr(0, 65536), 32768},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = dir / (std::string(c.name) + ".msi");
        test::write_file(path, c.bytes);
        platform::HeldFile held(path);
        EXPECT_EQ(held.path(), path);
        const std::string seen = read_all(held, c.block);
        EXPECT_EQ(seen.size(), c.bytes.size());
        EXPECT_EQ(sha256_hex(seen), sha256_hex(c.bytes));
    }
}

TEST(HeldFile, WhatCannotBeHeld) {
    test::TempDir dir;
    EXPECT_THROW(platform::HeldFile(dir / "absent.msi"), MissingFileError);
    EXPECT_THROW(platform::HeldFile(dir / "absent" / "paquet.msi"), MissingFileError);
    try {
        platform::HeldFile folder(dir.path());
        ADD_FAILURE() << "a folder was held";
    } catch (const MissingFileError&) {
        ADD_FAILURE() << "a folder is no missing file";
    } catch (const OsError& error) {
        EXPECT_NE(std::string(error.what()).find(dir.path().filename().string()), std::string::npos)
            << error.what();
    }
}

#ifndef _WIN32
// Linux has no share modes: the name can be given to another file while the hold
// lasts. The hold still reads the file that was verified, not the newcomer.
TEST(HeldFile, OnLinuxTheHoldKeepsReadingTheFileItOpened) {
    test::TempDir dir;
    const auto path = dir / "paquet.msi";
    test::write_file(path, std::string(100000, 'a'));
    platform::HeldFile held(path);
    test::write_file(dir / "autre.msi", std::string(100000, 'b'));
    fs::rename(dir / "autre.msi", path);
    EXPECT_EQ(read_all(held, 8192), std::string(100000, 'a'));
    EXPECT_EQ(test::read_file(path), std::string(100000, 'b'));
}
#endif

}  // namespace
}  // namespace korvalt
