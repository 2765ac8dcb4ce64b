// The hold on Linux: a read-only descriptor, closed on exec so that no child keeps it.
// held_file.hpp says what it does not guarantee.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/errors.hpp"
#include "platform/held_file.hpp"

namespace korvalt::platform {

struct HeldFile::State {
    std::filesystem::path path;
    int fd = -1;
};

HeldFile::HeldFile(const std::filesystem::path& path) : state_(std::make_unique<State>()) {
    state_->path = path;
    // Without O_NONBLOCK a named pipe put at the path would keep the open waiting for
    // a writer; a regular file is read the same either way.
    state_->fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (state_->fd < 0) throw_os_error(errno, path.string());
    struct stat info {};
    if (::fstat(state_->fd, &info) != 0) {
        const int code = errno;
        ::close(state_->fd);
        throw_os_error(code, path.string());
    }
    if (!S_ISREG(info.st_mode)) {
        ::close(state_->fd);
        throw_os_error(S_ISDIR(info.st_mode) ? EISDIR : EINVAL, path.string());
    }
}

HeldFile::~HeldFile() {
    ::close(state_->fd);
}

std::size_t HeldFile::read(std::span<char> buffer) {
    std::size_t filled = 0;
    while (filled < buffer.size()) {
        const ssize_t got = ::read(state_->fd, buffer.data() + filled, buffer.size() - filled);
        if (got < 0) {
            if (errno == EINTR) continue;
            throw_os_error(errno, state_->path.string());
        }
        if (got == 0) break;
        filled += static_cast<std::size_t>(got);
    }
    return filled;
}

const std::filesystem::path& HeldFile::path() const noexcept {
    return state_->path;
}

std::intptr_t HeldFile::native_handle() const noexcept {
    return state_->fd;
}

}  // namespace korvalt::platform
