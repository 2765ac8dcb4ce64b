#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <string>

#include "platform/crash_report_detail.hpp"

namespace korvalt::platform {
namespace {

using crash_detail::Text;

constexpr int FAULTS[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS};

// Everything the handlers use, made before any crash.
char folder_path[2048];
char heading[512];
std::atomic<bool> reporting{false};

const char* signal_name(int number) {
    switch (number) {
        case SIGSEGV:
            return "SIGSEGV (accès mémoire invalide)";
        case SIGBUS:
            return "SIGBUS (erreur de bus)";
        case SIGFPE:
            return "SIGFPE (erreur arithmétique)";
        case SIGILL:
            return "SIGILL (instruction illégale)";
        case SIGABRT:
            return "SIGABRT (arrêt demandé par le programme)";
        case SIGTRAP:
            return "SIGTRAP";
        case SIGSYS:
            return "SIGSYS";
        default:
            return "signal";
    }
}

void write_all(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written <= 0) return;
        data += written;
        size -= static_cast<std::size_t>(written);
    }
}

// Opens a new report file; -1 when it cannot.
int open_report() {
    Text path;
    path.add(folder_path);
    path.add("/crash-");
    path.number(static_cast<std::uint64_t>(time(nullptr)), 10, 11);
    path.add("-");
    path.number(static_cast<std::uint64_t>(getpid()));
    path.add(".txt");
    return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
}

// The report's first lines and, at its end, the calls that led here.
void write_report(int fd, const Text& cause) {
    Text text;
    text.add(heading);
    text.add("Heure : ");
    text.utc_time(static_cast<std::int64_t>(time(nullptr)));
    text.add("\nProcessus : ");
    text.number(static_cast<std::uint64_t>(getpid()));
    text.add(" · fil ");
    text.number(static_cast<std::uint64_t>(syscall(SYS_gettid)));
    text.add("\n");
    write_all(fd, text.data(), text.size());
    write_all(fd, cause.data(), cause.size());
    write_all(fd, "Pile d’appels :\n", sizeof "Pile d’appels :\n" - 1);
    void* frames[64];
    const int count = backtrace(frames, 64);
    backtrace_symbols_fd(frames, count, fd);
}

void on_fault(int number, siginfo_t* info, void*) {
    if (!reporting.exchange(true)) {
        const int fd = open_report();
        if (fd >= 0) {
            Text cause;
            cause.add("Signal : ");
            cause.number(static_cast<std::uint64_t>(number));
            cause.add(" · ");
            cause.add(signal_name(number));
            cause.add("\nAdresse : 0x");
            cause.number(reinterpret_cast<std::uintptr_t>(info ? info->si_addr : nullptr), 16);
            if (info != nullptr && info->si_code <= 0 && info->si_pid != getpid()) {
                // SI_USER, SI_QUEUE, SI_TKILL: sent by another process, not a fault.
                cause.add(" · envoyé par le processus ");
                cause.number(static_cast<std::uint64_t>(info->si_pid));
            }
            cause.add("\n");
            write_report(fd, cause);
            ::close(fd);
        }
    }
    // The system sees the crash as it would have without us: the default action of the
    // same signal, once this handler returns (a fault's instruction runs again).
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(number, &fallback, nullptr);
    raise(number);
}

[[noreturn]] void on_terminate() {
    if (!reporting.exchange(true)) {
        Text cause;
        crash_detail::add_terminate_cause(cause);
        const int fd = open_report();
        if (fd >= 0) {
            write_report(fd, cause);
            ::close(fd);
        }
    }
    // SIGABRT follows, which the handler above lets through: its report is this one.
    std::abort();
}

}  // namespace

namespace crash_detail {

void install_handlers(const std::filesystem::path& folder, const std::string& head) {
    const std::string path = folder.string();
    if (path.size() >= sizeof folder_path || head.size() >= sizeof heading) return;
    path.copy(folder_path, path.size());
    folder_path[path.size()] = '\0';
    head.copy(heading, head.size());
    heading[head.size()] = '\0';

    // backtrace() loads its unwinder on first use, which must not happen in a handler.
    void* frames[4];
    backtrace(frames, 4);

    // A stack of their own for the handlers: a fault of a thread whose stack is used up
    // can still be reported (for the thread that installs them).
    static char* const STACK = new char[1 << 16];
    stack_t alternate{};
    alternate.ss_sp = STACK;
    alternate.ss_size = 1 << 16;
    sigaltstack(&alternate, nullptr);

    struct sigaction action {};
    action.sa_sigaction = on_fault;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (const int number : FAULTS) sigaction(number, &action, nullptr);
    std::set_terminate(on_terminate);
}

}  // namespace crash_detail
}  // namespace korvalt::platform
