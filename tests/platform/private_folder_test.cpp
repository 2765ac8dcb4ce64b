// The data folder on Linux: made with mode 0700 whatever the umask says, one that
// takes the owner's own bits away included. (An existing folder keeps its access: the
// device token's tests show it.)
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/files.hpp"
#include "tests/support/temp_dir.hpp"

namespace korvalt {
namespace {

namespace fs = std::filesystem;

mode_t mode_of(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

class Umask {
  public:
    explicit Umask(mode_t mask) : old_(::umask(mask)) {}
    ~Umask() { ::umask(old_); }
    Umask(const Umask&) = delete;
    Umask& operator=(const Umask&) = delete;

  private:
    mode_t old_;
};

TEST(PrivateFolder, MadeForItsOwnerAloneWhateverTheUmask) {
    const struct {
        mode_t mask;
        const char* folder;
    } cases[] = {
        {0000, "share/Korvalt"},
        {0022, "share/Korvalt"},
        {0077, "share/Korvalt"},
        // Takes the owner's own bits away (a parent made under it would be closed to
        // its owner too, so there is none to make).
        {0277, "Korvalt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mask);
        test::TempDir dir;
        const fs::path folder = dir / c.folder;
        {
            const Umask scoped(c.mask);
            platform::create_private_directories(folder);
        }
        EXPECT_EQ(mode_of(folder), 0700u);
        test::write_file(folder / "windows.json", "{}");  // the owner can write in it
    }
}

}  // namespace
}  // namespace korvalt
