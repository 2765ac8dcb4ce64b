/*
 * Implements the platform file operations on Linux with direct system calls, and with
 * std::filesystem where its own behaviour is enough. The readers share one path: open a descriptor
 * held by Fd, take the size with fstat, then let read_up_to fill a string using that size as a
 * first guess. Failures leave as exceptions built from errno, except in the functions that answer
 * with an absent, false or shorter result. No state is kept between calls.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "platform/errors.hpp"
#include "platform/files.hpp"

namespace korvalt::platform {
namespace {

// Seconds and nanoseconds are joined into one count, so 2 s and 5 ns become 2000000005. Snapshot's
// two statuses both come from here and can be compared with ==.
FileStatus to_status(const struct stat& info) {
    return FileStatus{
        static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000LL + info.st_mtim.tv_nsec,
        static_cast<std::uint64_t>(info.st_size)};
}

// Sole owner of a descriptor: copying is deleted because two owners would close the same number
// twice. A negative value means that the open failed, and the destructor leaves it alone.
class Fd {
  public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    // Closes now and reports a failure of close itself (data not written).
    int release_and_close() {
        int fd = fd_;
        // Cleared before the close, whatever its result, so that the destructor cannot close a
        // number the system may have handed out again.
        fd_ = -1;
        return ::close(fd);
    }

  private:
    int fd_;
};

// Reads up to `limit` bytes into `out`; returns the number read.
void read_up_to(int fd, std::size_t limit, std::uint64_t size_hint, std::string& out,
                const std::string& path) {
    out.clear();
    std::size_t filled = 0;
    // One allocation for a file that keeps its size; one byte more shows that it grew.
    std::size_t capacity = static_cast<std::size_t>(std::min<std::uint64_t>(limit, size_hint + 1));
    out.resize(capacity);
    while (filled < limit) {
        if (filled == capacity) {
            // Reached when the file outgrew its hint or reported size 0: from 1 byte of room the
            // buffer jumps to 65536, then doubles, never past `limit`.
            capacity = std::min(limit, std::max<std::size_t>(capacity * 2, 65536));
            out.resize(capacity);
        }
        ssize_t got = ::read(fd, out.data() + filled, capacity - filled);
        if (got < 0) {
            if (errno == EINTR) continue;
            throw_os_error(errno, path);
        }
        if (got == 0) break;
        filled += static_cast<std::size_t>(got);
    }
    out.resize(filled);
}

}  // namespace

Snapshot read_snapshot(const std::filesystem::path& path, std::size_t limit) {
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) throw_os_error(errno, path.string());
    Snapshot snapshot;
    struct stat info = {};
    if (::fstat(fd.get(), &info) != 0) throw_os_error(errno, path.string());
    snapshot.before = to_status(info);
    read_up_to(fd.get(), limit, snapshot.before.size, snapshot.bytes, path.string());
    // Asked by path, not by descriptor: after a rename over the file, the descriptor still
    // describes the old file while the path leads to the new one, so `before` and `after` can
    // differ.
    if (::stat(path.c_str(), &info) != 0) throw_os_error(errno, path.string());
    snapshot.after = to_status(info);
    return snapshot;
}

std::string read_file(const std::filesystem::path& path) {
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) throw_os_error(errno, path.string());
    struct stat info = {};
    if (::fstat(fd.get(), &info) != 0) throw_os_error(errno, path.string());
    std::string bytes;
    // Half the largest size_t, so that doubling the capacity in read_up_to cannot overflow.
    read_up_to(fd.get(), static_cast<std::size_t>(-1) / 2, to_status(info).size, bytes,
               path.string());
    return bytes;
}

std::optional<std::string> read_regular_file(const std::filesystem::path& path, std::size_t limit) {
    // The path's type first, so that no device is opened (opening one may act on it);
    // then a non-blocking open, since a pipe may have taken the file's place meanwhile,
    // and the open file's own type.
    struct stat info = {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (fd.get() < 0 || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode))
        return std::nullopt;
    std::string bytes;
    try {
        read_up_to(fd.get(), limit, to_status(info).size, bytes, path.string());
    } catch (const OsError&) {
        return std::nullopt;
    }
    return bytes;
}

void write_new_file(const std::filesystem::path& path, std::string_view content, Access access,
                    const std::filesystem::path& shown) {
    const std::string named = (shown.empty() ? path : shown).string();
    // The umask can only take bits away: 0666 under umask 022 gives 0644, while 0600 never grants
    // group or others anything.
    const mode_t mode = access == Access::owner_only ? 0600 : 0666;
    Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
    if (fd.get() < 0) throw_os_error(errno, named);
    std::size_t done = 0;
    while (done < content.size()) {
        // A write may take only part of the data: if 4 of 10 bytes went out, the next round starts
        // at byte 4.
        ssize_t put = ::write(fd.get(), content.data() + done, content.size() - done);
        if (put < 0) {
            if (errno == EINTR) continue;
            throw_os_error(errno, named);
        }
        done += static_cast<std::size_t>(put);
    }
    if (fd.release_and_close() != 0) throw_os_error(errno, named);
}

void replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (std::rename(from.c_str(), to.c_str()) != 0) throw_os_error(errno, to.string());
}

std::filesystem::path long_path(const std::filesystem::path& path) {
    return path;
}

bool is_file(const std::filesystem::path& path) noexcept {
    std::error_code error;
    return std::filesystem::is_regular_file(path, error);
}

std::vector<FolderFile> files_in(const std::filesystem::path& folder) {
    std::vector<FolderFile> files;
    std::error_code error;
    for (std::filesystem::directory_iterator entry(folder, error), end; !error && entry != end;
         entry.increment(error)) {
        struct stat info {};
        // An entry that vanished since it was listed, or a dangling link, fails here and is
        // skipped without ending the listing.
        if (::stat(entry->path().c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
        files.push_back({entry->path().filename(), to_status(info).mtime_ns});
    }
    return files;
}

void remove_file_quietly(const std::filesystem::path& path) noexcept {
    ::unlink(path.c_str());
}

void create_private_directories(const std::filesystem::path& given) {
    // "a/b/" names the folder b too; its parent is b, which would then be created with
    // the usual access and the private mkdir below would find it already there.
    const std::filesystem::path path = given.has_filename() ? given : given.parent_path();
    std::error_code error;
    if (std::filesystem::is_directory(path, error)) return;
    // A bare name such as "data" has an empty parent, and the root is its own parent; neither
    // needs anything created above it.
    if (path.has_parent_path() && path.parent_path() != path) {
        std::filesystem::create_directories(path.parent_path(), error);
        if (error) throw_os_error(error.value(), path.parent_path().string());
    }
    if (::mkdir(path.c_str(), 0700) == 0) {
        ::chmod(path.c_str(), 0700);  // whatever the umask says
    } else if (errno != EEXIST) {
        throw_os_error(errno, path.string());
    }
}

std::filesystem::path resolve_links(const std::filesystem::path& path) {
    std::error_code error;
    // Made absolute first, because a relative path whose first component does not exist could
    // otherwise come back relative.
    const auto absolute = std::filesystem::absolute(path, error);
    if (error) throw OsError(error.message() + " : " + path.string());
    auto resolved = std::filesystem::weakly_canonical(absolute, error);
    if (error) throw OsError(error.message() + " : " + absolute.string());
    return resolved;
}

bool path_less(const std::filesystem::path& a, const std::filesystem::path& b) {
    // Compares components, not raw text: "a/b" sorts before "a-b" because "a" is less than "a-b",
    // although "/" comes after "-" as a character.
    return a.compare(b) < 0;
}

bool path_equal(const std::filesystem::path& a, const std::filesystem::path& b) {
    // Nothing is looked up on disk: "a//b" equals "a/b", but "a/./b" does not, nor does a link
    // equal its target unless both went through resolve_links.
    return a.compare(b) == 0;
}

}  // namespace korvalt::platform
