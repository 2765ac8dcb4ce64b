// Children on POSIX: posix_spawn by path with a clean descriptor set (0 to 2 only),
// default signal handling, and a pidfd to wait on, so that no wait needs a polling loop.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <climits>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include "platform/errors.hpp"
#include "platform/process.hpp"
#include "platform/process_detail.hpp"

extern char** environ;

namespace korvalt::platform {
namespace {

using Clock = std::chrono::steady_clock;

class Fd {
  public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    Fd(Fd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) {
            reset();
            fd_ = other.fd_;
            other.fd_ = -1;
        }
        return *this;
    }
    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

  private:
    int fd_ = -1;
};

int open_pidfd(pid_t pid) {
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

// argv and envp as posix_spawn wants them, owning their text.
class SpawnArgs {
  public:
    SpawnArgs(const std::filesystem::path& program, const std::vector<std::string>& args,
              const std::map<std::string, std::string>& env) {
        args_.push_back(program.string());
        args_.insert(args_.end(), args.begin(), args.end());
        for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
            const char* equals = std::strchr(*entry, '=');
            const std::string name =
                equals == nullptr ? std::string(*entry)
                                  : std::string(*entry, static_cast<std::size_t>(equals - *entry));
            if (!env.contains(name)) env_.push_back(std::string(*entry));
        }
        for (const auto& [name, value] : env) env_.push_back(name + "=" + value);
        for (auto& arg : args_) argv_.push_back(arg.data());
        argv_.push_back(nullptr);
        for (auto& entry : env_) envp_.push_back(entry.data());
        envp_.push_back(nullptr);
    }
    char* const* argv() { return argv_.data(); }
    char* const* envp() { return envp_.data(); }

  private:
    std::vector<std::string> args_, env_;
    std::vector<char*> argv_, envp_;
};

class FileActions {
  public:
    FileActions() { posix_spawn_file_actions_init(&actions_); }
    ~FileActions() { posix_spawn_file_actions_destroy(&actions_); }
    FileActions(const FileActions&) = delete;
    FileActions& operator=(const FileActions&) = delete;
    posix_spawn_file_actions_t* get() { return &actions_; }

  private:
    posix_spawn_file_actions_t actions_;
};

class Attributes {
  public:
    explicit Attributes(short flags) {
        posix_spawnattr_init(&attributes_);
        // Signals we block or ignore (SIGPIPE in the service) are not the child's business.
        sigset_t none;
        sigset_t all;
        sigemptyset(&none);
        sigfillset(&all);
        posix_spawnattr_setsigmask(&attributes_, &none);
        posix_spawnattr_setsigdefault(&attributes_, &all);
        posix_spawnattr_setpgroup(&attributes_, 0);
        posix_spawnattr_setflags(&attributes_, static_cast<short>(POSIX_SPAWN_SETSIGMASK |
                                                                  POSIX_SPAWN_SETSIGDEF | flags));
    }
    ~Attributes() { posix_spawnattr_destroy(&attributes_); }
    Attributes(const Attributes&) = delete;
    Attributes& operator=(const Attributes&) = delete;
    const posix_spawnattr_t* get() const { return &attributes_; }

  private:
    posix_spawnattr_t attributes_;
};

void check(int code, const std::filesystem::path& program) {
    if (code != 0) throw_os_error(code, program.string());
}

pid_t spawn(const std::filesystem::path& program, const std::vector<std::string>& args,
            const std::map<std::string, std::string>& env, short flags, int out_fd, int err_fd) {
    SpawnArgs spawn_args(program, args, env);
    FileActions actions;
    check(posix_spawn_file_actions_addopen(actions.get(), 0, "/dev/null", O_RDONLY, 0), program);
    if (out_fd >= 0) {
        check(posix_spawn_file_actions_adddup2(actions.get(), out_fd, 1), program);
        check(posix_spawn_file_actions_adddup2(actions.get(), err_fd, 2), program);
    } else {
        check(posix_spawn_file_actions_addopen(actions.get(), 1, "/dev/null", O_WRONLY, 0),
              program);
        check(posix_spawn_file_actions_addopen(actions.get(), 2, "/dev/null", O_WRONLY, 0),
              program);
    }
    // Whatever some library left open without close-on-exec stays with us.
    check(posix_spawn_file_actions_addclosefrom_np(actions.get(), 3), program);
    Attributes attributes(flags);
    pid_t pid = -1;
    const int code = posix_spawn(&pid, program.c_str(), actions.get(), attributes.get(),
                                 spawn_args.argv(), spawn_args.envp());
    check(code, program);
    return pid;
}

int exit_code(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

// Reads what a non-blocking pipe holds now; closes it at its end.
void drain(Fd& fd, std::string& into) {
    char buffer[65536];
    while (fd.valid()) {
        const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
        if (got > 0) {
            into.append(buffer, static_cast<std::size_t>(got));
        } else if (got == 0) {
            fd.reset();
        } else if (errno == EINTR) {
            continue;
        } else {
            if (errno != EAGAIN && errno != EWOULDBLOCK) fd.reset();
            return;
        }
    }
}

std::optional<int> reap_if_ended(pid_t pid) {
    int status = 0;
    for (;;) {
        const pid_t got = ::waitpid(pid, &status, WNOHANG);
        if (got == pid) return exit_code(status);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return -1;  // not ours to wait for any more: count it as ended
        return std::nullopt;
    }
}

void kill_and_reap(pid_t pid) {
    // The child leads its own process group: end whatever it started as well.
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

int millis_until(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return 0;
    return static_cast<int>(std::min<long long>(left.count(), INT_MAX));
}

}  // namespace

RunResult run_process(const std::filesystem::path& program, const std::vector<std::string>& args,
                      const RunOptions& options) {
    Fd out_read, out_write, err_read, err_write;
    if (options.streams == Streams::collect) {
        int out[2];
        int err[2];
        if (::pipe2(out, O_CLOEXEC) != 0) throw_os_error(errno, program.string());
        out_read = Fd(out[0]);
        out_write = Fd(out[1]);
        if (::pipe2(err, O_CLOEXEC) != 0) throw_os_error(errno, program.string());
        err_read = Fd(err[0]);
        err_write = Fd(err[1]);
        ::fcntl(out_read.get(), F_SETFL, O_NONBLOCK);
        ::fcntl(err_read.get(), F_SETFL, O_NONBLOCK);
    }
    const auto deadline = Clock::now() + options.limit;
    const pid_t pid =
        spawn(program, args, options.env, POSIX_SPAWN_SETPGROUP, out_write.get(), err_write.get());
    out_write.reset();
    err_write.reset();
    Fd pidfd(open_pidfd(pid));

    RunResult result;
    for (;;) {
        if (auto code = reap_if_ended(pid)) {
            // Whatever it wrote is in the pipes now; a grandchild that still holds them
            // is not waited for.
            drain(out_read, result.output);
            drain(err_read, result.errors);
            result.exit_code = *code;
            return result;
        }
        const int wait_ms = millis_until(deadline);
        if (wait_ms == 0) {
            kill_and_reap(pid);
            detail::throw_timed_out(program, args, options.limit);
        }
        pollfd fds[3];
        nfds_t count = 0;
        for (const Fd* fd : {&out_read, &err_read, &pidfd}) {
            if (fd->valid()) fds[count++] = pollfd{fd->get(), POLLIN, 0};
        }
        // Without a pidfd (an old kernel) the end of the child is looked for regularly.
        const int timeout = pidfd.valid() ? wait_ms : std::min(wait_ms, 20);
        if (::poll(fds, count, timeout) < 0 && errno != EINTR) {
            kill_and_reap(pid);
            throw_os_error(errno, program.string());
        }
        drain(out_read, result.output);
        drain(err_read, result.errors);
    }
}

void start_detached(const std::filesystem::path& program, const std::vector<std::string>& args) {
    // A session of its own: no terminal of ours, no signal meant for our group.
    const pid_t pid = spawn(program, args, {}, POSIX_SPAWN_SETSID, -1, -1);
    // Someone must collect its exit status while we live on; after we end, init does.
    try {
        std::thread([pid] {
            int status = 0;
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
        }).detach();
    } catch (const std::system_error&) {
        // No thread to spare: the child runs all the same and is collected when we end.
    }
}

std::optional<std::uint64_t> process_start_time(ProcessId id) {
    if (id <= 0 || id > INT_MAX) return std::nullopt;
    std::ifstream stat("/proc/" + std::to_string(id) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return std::nullopt;
    // "pid (name) state ppid …": the name may hold blanks and parentheses; the start
    // time is the 22nd field, the 20th after the name.
    const auto name_end = line.rfind(')');
    if (name_end == std::string::npos) return std::nullopt;
    std::istringstream fields(line.substr(name_end + 1));
    std::string field;
    for (int i = 0; i < 20; ++i) {
        if (!(fields >> field)) return std::nullopt;
    }
    std::uint64_t ticks = 0;
    const auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), ticks);
    if (error != std::errc() || end != field.data() + field.size()) return std::nullopt;
    return ticks;
}

ProcessTag current_process_tag() {
    return {current_process_id(), process_start_time(current_process_id())};
}

WatchedProcess::WatchedProcess(ProcessTag tag) : tag_(tag) {
    const ProcessId id = tag.id;
    // Ids that no process can have: 0 and negative ones would name process groups.
    if (id <= 0 || id > INT_MAX) {
        ended_ = true;
        return;
    }
    const int fd = open_pidfd(static_cast<pid_t>(id));
    if (fd >= 0) {
        native_ = fd;
        // Read after the pidfd is open: a start that differs is another process's, and
        // the one named has ended (if it ended only now, its pidfd says so too).
        if (tag.started && process_start_time(id) != tag.started) ended_ = true;
        return;
    }
    // ESRCH: no such process; EINVAL: an id that names a thread, not a process.
    if (errno == ESRCH || errno == EINVAL) {
        ended_ = true;
        return;
    }
    // No pidfd on this kernel: the id is looked at while waiting.
    if (errno != ENOSYS) throw_os_error(errno, "processus " + std::to_string(id));
}

WatchedProcess::~WatchedProcess() {
    if (native_ != -1) ::close(static_cast<int>(native_));
}

WatchedProcess::WatchedProcess(WatchedProcess&& other) noexcept
    : tag_(other.tag_), native_(other.native_), ended_(other.ended_) {
    other.native_ = -1;
}

bool WatchedProcess::wait(std::chrono::milliseconds limit) {
    if (ended_) return true;
    const auto deadline = Clock::now() + limit;
    if (native_ == -1) {
        const auto pid = static_cast<pid_t>(tag_.id);
        for (;;) {
            if (::kill(pid, 0) != 0 && errno == ESRCH) return true;
            if (tag_.started && process_start_time(tag_.id) != tag_.started) return true;
            const int wait_ms = millis_until(deadline);
            if (wait_ms == 0) return false;
            ::poll(nullptr, 0, std::min(wait_ms, 50));
        }
    }
    for (;;) {
        pollfd fd{static_cast<int>(native_), POLLIN, 0};
        const int ready = ::poll(&fd, 1, millis_until(deadline));
        if (ready > 0) return true;
        if (ready == 0) return false;
        if (errno != EINTR) return false;
    }
}

bool wait_for_process(ProcessId id, std::chrono::milliseconds limit) {
    return WatchedProcess(id).wait(limit);
}

ProcessId current_process_id() {
    return ::getpid();
}

ProcessId parent_process_id() {
    return ::getppid();
}

}  // namespace korvalt::platform
