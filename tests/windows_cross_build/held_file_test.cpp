// What a hold guarantees on Windows: while it lasts, no one can open the file for
// writing, replace it, rename it or delete it, while readers that share it for
// reading still read it; a file that someone is writing to cannot be held; once the
// hold ends, everything works again.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/atomic_write.hpp"
#include "platform/errors.hpp"
#include "platform/held_file.hpp"
#include "platform/windows.hpp"
#include "tests/support/temp_dir.hpp"

namespace korvalt {
namespace {

namespace fs = std::filesystem;

// The error that opening `path` gives, 0 when it opens (closed again at once).
DWORD open_error(const fs::path& path, DWORD access, DWORD share) {
    HANDLE file = CreateFileW(path.c_str(), access, share, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return GetLastError();
    CloseHandle(file);
    return 0;
}

constexpr DWORD SHARE_ALL = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

TEST(WindowsHeldFile, NothingChangesTheFileWhileItIsHeld) {
    test::TempDir dir;
    const auto path = dir / "Korvalt-Sync-0.1.13-Windows-x64.msi";
    const std::string content(300000, 'p');
    test::write_file(path, content);
    test::write_file(dir / "autre.msi", "autre");

    std::optional<platform::HeldFile> held(std::in_place, path);
    const struct {
        const char* what;
        std::function<bool()> attempt;  // true when it changed or could change the file
    } attempts[] = {
        {"open for writing",
         [&] { return open_error(path, GENERIC_WRITE, SHARE_ALL) != ERROR_SHARING_VIOLATION; }},
        {"open for appending",
         [&] { return open_error(path, FILE_APPEND_DATA, SHARE_ALL) != ERROR_SHARING_VIOLATION; }},
        {"open for deletion",
         [&] { return open_error(path, DELETE, SHARE_ALL) != ERROR_SHARING_VIOLATION; }},
        {"delete", [&] { return DeleteFileW(path.c_str()) != FALSE; }},
        {"rename",
         [&] { return MoveFileW(path.c_str(), (dir / "ailleurs.msi").c_str()) != FALSE; }},
        {"replace by another file",
         [&] {
             return MoveFileExW((dir / "autre.msi").c_str(), path.c_str(),
                                MOVEFILE_REPLACE_EXISTING) != FALSE;
         }},
        {"atomic write over it",
         [&] {
             try {
                 atomic_write(path, "remplacé");
                 return true;
             } catch (const OsError&) {
                 return false;
             }
         }},
    };
    for (const auto& a : attempts) {
        SCOPED_TRACE(a.what);
        EXPECT_FALSE(a.attempt());
    }
    // The Windows Installer opens the package for reading, shared for reading.
    EXPECT_EQ(open_error(path, GENERIC_READ, FILE_SHARE_READ), 0u);
    EXPECT_EQ(open_error(path, GENERIC_READ, SHARE_ALL), 0u);

    std::string seen;
    std::vector<char> block(65536);
    while (const std::size_t got = held->read(block)) seen.append(block.data(), got);
    EXPECT_EQ(seen, content);
    EXPECT_EQ(test::read_file(path), content);

    held.reset();
    EXPECT_EQ(open_error(path, GENERIC_WRITE, SHARE_ALL), 0u);
    EXPECT_TRUE(MoveFileExW((dir / "autre.msi").c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING));
    EXPECT_EQ(test::read_file(path), "autre");
}

TEST(WindowsHeldFile, AFileBeingWrittenCannotBeHeld) {
    test::TempDir dir;
    const auto path = dir / "paquet.msi";
    test::write_file(path, "début");
    HANDLE writer = CreateFileW(path.c_str(), GENERIC_WRITE, SHARE_ALL, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(writer, INVALID_HANDLE_VALUE);
    try {
        platform::HeldFile held(path);
        ADD_FAILURE() << "held while someone writes to it";
    } catch (const OsError& error) {
        EXPECT_NE(std::string(error.what()).find("[WinError 32]"), std::string::npos)
            << error.what();
    }
    CloseHandle(writer);
    EXPECT_NO_THROW(platform::HeldFile{path});
}

}  // namespace
}  // namespace korvalt
