/*
 * Starts a browser command directly, without a shell, and judges from how it ends whether the page
 * opened. open_in_browser tries the entries of BROWSER in order until one succeeds, and turns to
 * xdg-open only when that variable is unset or empty. command_line makes an argument list of each
 * entry, and run_browser starts it and watches it for up to GRACE.
 */
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/browser.hpp"
#include "platform/environment.hpp"

extern char** environ;

namespace korvalt::platform {
namespace {

constexpr auto GRACE = std::chrono::seconds(5);

std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::string part;
    std::istringstream stream(text);
    while (std::getline(stream, part, separator)) parts.push_back(part);
    return parts;
}

std::vector<std::string> command_line(const std::string& entry, const std::string& url) {
    std::vector<std::string> argv;
    std::istringstream words(entry);
    bool substituted = false;
    for (std::string word; words >> word;) {
        // Only the first mark in a word is replaced. "web --tab=%s" stays two arguments, while
        // plain "web" gets the address as a second one. A blank entry gives an empty list, which
        // open_in_browser skips.
        if (auto at = word.find("%s"); at != std::string::npos) {
            word.replace(at, 2, url);
            substituted = true;
        }
        argv.push_back(word);
    }
    if (!argv.empty() && !substituted) argv.push_back(url);
    return argv;
}

// Starts argv with standard input and output on the null device (the browser's
// chatter must not mix with our own output) and judges the outcome.
bool run_browser(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    // These pointers reach into args, which must stay unchanged until the spawn call returns.
    for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    int failed = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (failed != 0) return false;

    const auto deadline = std::chrono::steady_clock::now() + GRACE;
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        pid_t done = ::waitpid(pid, &status, WNOHANG);
        // An exit with 0 counts as opened. Another status, or an end by a signal, is a failure,
        // and open_in_browser moves on to its next entry.
        if (done == pid) return WIFEXITED(status) && WEXITSTATUS(status) == 0;
        if (done < 0 && errno != EINTR) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Still running: a browser in the foreground. Reap it whenever it ends.
    std::thread([pid] {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return true;
}

}  // namespace

bool open_in_browser(const std::string& url) {
    if (auto browsers = get_env("BROWSER"); browsers && !browsers->empty()) {
        for (const auto& entry : split(*browsers, ':')) {
            auto argv = command_line(entry, url);
            if (!argv.empty() && run_browser(argv)) return true;
        }
        return false;
    }
    return run_browser({"xdg-open", url});
}

}  // namespace korvalt::platform
