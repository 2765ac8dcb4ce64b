/*
 * Streams bytes into a newly created file, and copies a whole file with its permission bits and
 * times. Both write through write_all and finish through close_checked, so an error the system
 * reports only at close still becomes an exception. An OutputFile counts as open while its
 * descriptor is not negative; after close() sets it to -1, write() throws and the destructor does
 * nothing.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/errors.hpp"
#include "platform/output_file.hpp"

namespace korvalt::platform {
namespace {

// One write may take fewer bytes than offered, so the loop drops what was taken and offers the
// rest: if 100000 of 262144 bytes go out, 162144 remain.
void write_all(int fd, std::string_view bytes, const std::filesystem::path& path) {
    while (!bytes.empty()) {
        const ssize_t put = ::write(fd, bytes.data(), bytes.size());
        if (put < 0) {
            if (errno == EINTR) continue;
            throw_os_error(errno, path.string());
        }
        bytes.remove_prefix(static_cast<std::size_t>(put));
    }
}

int close_checked(int fd) {
    // On Linux the descriptor is gone even when close reports EINTR: never retry.
    return ::close(fd) == 0 || errno == EINTR ? 0 : errno;
}

}  // namespace

struct OutputFile::State {
    std::filesystem::path path;
    int fd = -1;
};

OutputFile::OutputFile(const std::filesystem::path& path) : state_(std::make_unique<State>()) {
    state_->path = path;
    // O_EXCL fails with EEXIST when the name is taken, even by a dangling symbolic link; the umask
    // narrows 0666.
    state_->fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (state_->fd < 0) throw_os_error(errno, path.string());
}

OutputFile::~OutputFile() {
    if (state_->fd >= 0) ::close(state_->fd);
}

void OutputFile::write(std::string_view bytes) {
    if (state_->fd < 0) throw OsError("Fichier déjà fermé : " + state_->path.string());
    write_all(state_->fd, bytes, state_->path);
}

void OutputFile::close() {
    if (state_->fd < 0) return;
    const int fd = state_->fd;
    // Cleared first, so that when the throw below happens the destructor does not close the same
    // number again.
    state_->fd = -1;
    if (const int code = close_checked(fd); code != 0) throw_os_error(code, state_->path.string());
}

void copy_file_keeping_times(const std::filesystem::path& from, const std::filesystem::path& to) {
    const int source = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (source < 0) throw_os_error(errno, from.string());
    struct SourceGuard {
        int fd;
        ~SourceGuard() { ::close(fd); }
    } source_guard{source};
    struct stat info {};
    if (::fstat(source, &info) != 0) throw_os_error(errno, from.string());

    // Created owner-writable so the copy can be filled; its own mode comes at the end.
    const int target = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (target < 0) throw_os_error(errno, to.string());
    struct TargetGuard {
        int fd;
        ~TargetGuard() {
            if (fd >= 0) ::close(fd);
        }
    } target_guard{target};

    std::string block(262144, '\0');
    for (;;) {
        const ssize_t got = ::read(source, block.data(), block.size());
        if (got < 0) {
            if (errno == EINTR) continue;
            throw_os_error(errno, from.string());
        }
        if (got == 0) break;
        write_all(target, std::string_view(block.data(), static_cast<std::size_t>(got)), to);
    }
    // Mode and times follow the last write, because writing moves the modification time and can
    // clear the set-user-ID bit.
    if (::fchmod(target, info.st_mode & 07777) != 0) throw_os_error(errno, to.string());
    const timespec times[2] = {info.st_atim, info.st_mtim};
    if (::futimens(target, times) != 0) throw_os_error(errno, to.string());
    // Disarms the guard, as close_checked closes the descriptor itself.
    target_guard.fd = -1;
    if (const int code = close_checked(target); code != 0) throw_os_error(code, to.string());
}

}  // namespace korvalt::platform
