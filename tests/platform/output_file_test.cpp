// Streamed new files and copies that keep times and permission bits.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/errors.hpp"
#include "platform/output_file.hpp"
#include "tests/support/temp_dir.hpp"

namespace korvalt::platform {
namespace {

using test::TempDir;

// Writes files through OutputFile and copy_file_keeping_times, then reads them back to check
// content, mode and times. Both refuse a target that already exists and leave its content alone,
// and both throw MissingFileError when the folder or the source they need is absent.
TEST(OutputFile, CreatedExclusivelyAndFilledBlockByBlock) {
    TempDir dir;
    const auto path = dir / "paquet.msi";
    {
        OutputFile file(path);
        file.write("abc");
        file.write("");
        file.write(std::string(300000, 'x'));
        file.close();
        file.close();  // once closed, closing again does nothing
    }
    EXPECT_EQ(test::read_file(path), "abc" + std::string(300000, 'x'));
    // The braces matter: with parentheses this statement would declare a new variable called path.
    EXPECT_THROW(OutputFile{path}, OsError);
    EXPECT_EQ(test::read_file(path).size(), 300003u);  // the existing file is untouched
    EXPECT_THROW(OutputFile{dir / "absent" / "paquet.msi"}, MissingFileError);
}

TEST(CopyFileKeepingTimes, ContentTimesAndModeTravel) {
    TempDir dir;
    const auto source = dir / "KorvaltSync.exe";
    test::write_file(source, std::string(600000, '\x7f') + "fin");
    ASSERT_EQ(::chmod(source.c_str(), 0750), 0);
    // The two times differ by 100 seconds, so swapping them would show, and the nanoseconds reveal
    // a copy that keeps whole seconds only.
    const timespec times[2] = {{1000000000, 123456789}, {1000000100, 987654321}};
    ASSERT_EQ(::utimensat(AT_FDCWD, source.c_str(), times, 0), 0);

    const auto target = dir / "KorvaltUpdater.exe";
    copy_file_keeping_times(source, target);
    struct stat info {};  // taken before any read of the copy, which moves its access time
    ASSERT_EQ(::stat(target.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0750u);
    EXPECT_EQ(info.st_atim.tv_sec, times[0].tv_sec);
    EXPECT_EQ(info.st_atim.tv_nsec, times[0].tv_nsec);
    EXPECT_EQ(info.st_mtim.tv_sec, times[1].tv_sec);
    EXPECT_EQ(info.st_mtim.tv_nsec, times[1].tv_nsec);
    EXPECT_EQ(test::read_file(target), test::read_file(source));

    test::write_file(dir / "existing", "garder");
    EXPECT_THROW(copy_file_keeping_times(source, dir / "existing"), OsError);
    EXPECT_EQ(test::read_file(dir / "existing"), "garder");
    EXPECT_THROW(copy_file_keeping_times(dir / "absent", dir / "copie"), MissingFileError);
    // A copy that fails for want of a source must not leave an empty target behind.
    EXPECT_FALSE(std::filesystem::exists(dir / "copie"));
}

}  // namespace
}  // namespace korvalt::platform
