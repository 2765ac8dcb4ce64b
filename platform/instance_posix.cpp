// The guard on Linux: a flock on a lock file marks the first instance (the kernel
// drops it when the process ends, crash included, so no stale file can lock anyone
// out), and a request file that the first instance consumes with unlink() carries
// the show request (two requests before one unlink are one file: one show). No
// process id travels: nothing here keeps a window from coming to the front.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/environment.hpp"
#include "platform/errors.hpp"
#include "platform/instance.hpp"

namespace korvalt::platform {
namespace {

constexpr const char* LOCK_NAME = "KorvaltSync.lock";
constexpr const char* START_NAME = "KorvaltSync.start";
constexpr const char* SHOW_NAME = "KorvaltSyncShow";

void close_fd(int& fd) noexcept {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

int open_directory(const std::string& path, int extra_flags) {
    int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | extra_flags);
    if (fd < 0) throw_os_error(errno, path);
    return fd;
}

// The folder for the guard's files: the session's runtime folder, else a folder of
// our own in the temporary folder. The latter is a predictable path that another
// user could have made first, so it is used only when it is ours and closed to others.
int open_runtime_dir() {
    if (auto runtime = get_env("XDG_RUNTIME_DIR"); runtime && !runtime->empty()) {
        return open_directory(*runtime, 0);
    }
    std::string base = "/tmp";
    if (auto tmp = get_env("TMPDIR"); tmp && !tmp->empty() && tmp->front() == '/') base = *tmp;
    const std::string path = base + "/korvalt-sync-" + std::to_string(::geteuid());
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) throw_os_error(errno, path);
    int fd = open_directory(path, O_NOFOLLOW);
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        int code = errno;
        ::close(fd);
        throw_os_error(code, path);
    }
    if (info.st_uid != ::geteuid() || (info.st_mode & 077) != 0) {
        ::close(fd);
        throw OsError("Le dossier " + path +
                      " appartient à un autre utilisateur ou est ouvert à d’autres ; "
                      "Korvalt Sync ne l’utilise pas.");
    }
    return fd;
}

int open_file(int dir_fd, const char* name) {
    int fd = ::openat(dir_fd, name, O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) throw_os_error(errno, name);
    return fd;
}

int lock(int fd, int operation) {
    int result = 0;
    do {
        result = ::flock(fd, operation);
    } while (result != 0 && errno == EINTR);
    return result;
}

}  // namespace

struct Instance::State {
    int dir_fd = -1;
    int lock_fd = -1;
};

Instance::Instance(bool background) : state_(std::make_unique<State>()) {
    try {
        state_->dir_fd = open_runtime_dir();
        // Starts take turns here, so that a new first instance clearing a request left
        // by a dead one can never swallow the request of a start racing with it.
        int start_fd = open_file(state_->dir_fd, START_NAME);
        if (lock(start_fd, LOCK_EX) != 0) {
            int code = errno;
            ::close(start_fd);
            throw_os_error(code, START_NAME);
        }
        struct StartTurn {
            int fd;
            ~StartTurn() { ::close(fd); }
        } turn{start_fd};

        state_->lock_fd = open_file(state_->dir_fd, LOCK_NAME);
        if (lock(state_->lock_fd, LOCK_EX | LOCK_NB) == 0) {
            primary_ = true;
            if (::unlinkat(state_->dir_fd, SHOW_NAME, 0) != 0 && errno != ENOENT) {
                throw_os_error(errno, SHOW_NAME);
            }
        } else if (errno == EWOULDBLOCK) {
            close_fd(state_->lock_fd);
            if (!background) ::close(open_file(state_->dir_fd, SHOW_NAME));
        } else {
            throw_os_error(errno, LOCK_NAME);
        }
    } catch (...) {
        close();
        throw;
    }
}

Instance::~Instance() {
    close();
}

bool Instance::should_show() noexcept {
    if (!primary_ || state_->dir_fd < 0) return false;
    return ::unlinkat(state_->dir_fd, SHOW_NAME, 0) == 0;
}

void Instance::close() noexcept {
    close_fd(state_->lock_fd);
    close_fd(state_->dir_fd);
}

}  // namespace korvalt::platform
