// The guard on Linux: a flock on a lock file marks the first instance (the kernel
// drops it when the process ends, crash included, so no stale file can lock anyone
// out), and a request file that the first instance consumes with unlink() carries
// the show request (two requests before one unlink are one file: one show). No
// process id travels: nothing here keeps a window from coming to the front. The
// first instance learns of a request through inotify rather than by looking for the
// file on a clock.
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <thread>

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
int open_runtime_dir(std::string& path_out) {
    if (auto runtime = get_env("XDG_RUNTIME_DIR"); runtime && !runtime->empty()) {
        path_out = *runtime;
        return open_directory(*runtime, 0);
    }
    std::string base = "/tmp";
    if (auto tmp = get_env("TMPDIR"); tmp && !tmp->empty() && tmp->front() == '/') base = *tmp;
    const std::string path = base + "/korvalt-sync-" + std::to_string(::geteuid());
    path_out = path;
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

// Reads the pending events of `inotify`; true when one of them is a request file
// that appeared (made in place, or moved there), or when the kernel's queue of them
// overflowed: the request's own event may be among those it dropped, and nothing else
// would wake the program to look for it (should_show() says whether one came).
bool request_arrived(int inotify, bool& watch_gone) {
    alignas(inotify_event) char buffer[4096];
    const ssize_t got = ::read(inotify, buffer, sizeof buffer);
    if (got <= 0) {
        watch_gone = got == 0 || (errno != EINTR && errno != EAGAIN);
        return false;
    }
    bool arrived = false;
    for (ssize_t at = 0; at < got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        if ((event->mask & IN_IGNORED) != 0) watch_gone = true;  // the folder went away
        if ((event->mask & IN_Q_OVERFLOW) != 0) arrived = true;
        if ((event->mask & (IN_CREATE | IN_MOVED_TO)) != 0 && event->len > 0 &&
            std::strcmp(event->name, SHOW_NAME) == 0) {
            arrived = true;
        }
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
    return arrived;
}

// The watching thread: it owns `inotify` and `stop` (the reading end of a pipe whose
// writing end the guard closes when it is closed) and closes them when it ends.
void watch_requests(int inotify, int stop, std::string request_path, std::function<void()> notify) {
    // A request made before the watch began.
    if (::access(request_path.c_str(), F_OK) == 0) notify();
    bool watch_gone = false;
    while (!watch_gone) {
        pollfd waits[2] = {{inotify, POLLIN, 0}, {stop, POLLIN, 0}};
        if (::poll(waits, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (waits[1].revents != 0) break;
        if ((waits[0].revents & POLLIN) != 0) {
            if (request_arrived(inotify, watch_gone)) notify();
        } else if (waits[0].revents != 0) {
            break;
        }
    }
    ::close(inotify);
    ::close(stop);
}

}  // namespace

struct Instance::State {
    int dir_fd = -1;
    int lock_fd = -1;
    std::string dir_path;
    int watch_stop = -1;  // the writing end of the watching thread's stop pipe
};

Instance::Instance(bool background) : state_(std::make_unique<State>()) {
    try {
        state_->dir_fd = open_runtime_dir(state_->dir_path);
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

void Instance::watch(std::function<void()> notify) {
    if (!primary_ || state_->dir_fd < 0 || state_->watch_stop >= 0) return;
    int inotify = ::inotify_init1(IN_CLOEXEC);
    if (inotify < 0) throw_os_error(errno, state_->dir_path);
    if (::inotify_add_watch(inotify, state_->dir_path.c_str(),
                            IN_CREATE | IN_MOVED_TO | IN_ONLYDIR) < 0) {
        const int code = errno;
        ::close(inotify);
        throw_os_error(code, state_->dir_path);
    }
    int stop[2];
    if (::pipe2(stop, O_CLOEXEC) != 0) {
        const int code = errno;
        ::close(inotify);
        throw_os_error(code, state_->dir_path);
    }
    state_->watch_stop = stop[1];
    // Detached: it ends when the guard is closed, and the process may end before that.
    std::thread(watch_requests, inotify, stop[0], state_->dir_path + "/" + SHOW_NAME,
                std::move(notify))
        .detach();
}

void Instance::close() noexcept {
    close_fd(state_->watch_stop);  // ends the watching thread
    close_fd(state_->lock_fd);
    close_fd(state_->dir_fd);
}

}  // namespace korvalt::platform
