// korvalt-service as a real child process, alone and with the console command.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <thread>

#include "platform/errors.hpp"
#include "service/reference_service.hpp"
#include "sync/crypto.hpp"
#include "sync/request.hpp"
#include "tests/support/built_paths.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/temp_dir.hpp"

// Starts the built service as a separate process and checks what can be seen from outside: its
// output, exit status and HTTP answers. A running service is held by a wrapper that reads its
// standard output through a pipe; the first line gives the origin that the later requests use.
// Runs that should end by themselves go through the shared child-process helper instead. The last
// test sets the service and the console command against each other over a temporary game folder.
extern char** environ;

namespace korvalt::service {
namespace {

using namespace std::chrono_literals;
using test::TempDir;

const std::string SERVICE = test::built::SERVICE_EXE;
const std::string CONSOLE = test::built::SYNC_EXE;

// The service started as a child whose standard output we read line by line while
// it runs; killed at the end of the test if it still runs.
class ServiceProcess {
  public:
    // `args` is taken by value because the program name is inserted as argv[0] and argv points
    // into these strings, which must stay alive until the spawn returns.
    explicit ServiceProcess(std::vector<std::string> args) {
        args.insert(args.begin(), SERVICE);
        std::vector<char*> argv;
        for (auto& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        int out[2];
        // Close-on-exec keeps both pipe ends out of the started program. The copy made by dup2
        // below does not carry the flag, so the child holds the pipe only as its standard output.
        if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        // posix_spawn returns its error number instead of setting errno, so the result can be kept
        // until the cleanup below is done.
        const int failed =
            posix_spawn(&pid_, SERVICE.c_str(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        // The parent must drop its own write end, or reading would never reach end of file after
        // the child exits.
        close(out[1]);
        out_ = out[0];
        if (failed != 0) throw std::runtime_error("cannot start " + SERVICE);
    }
    ~ServiceProcess() {
        // wait() sets pid_ to -1 once it has collected the child, so a finished process is neither
        // signalled nor waited for twice.
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        close(out_);
    }

    // Everything written before the first line end, the line end included; empty
    // when none came within `timeout`.
    std::string first_line(std::chrono::milliseconds timeout) {
        std::string text;
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (text.find('\n') == std::string::npos &&
               std::chrono::steady_clock::now() < deadline) {
            // Polls in slices of 50 ms so that the deadline is checked again even when the child
            // stays silent; a plain read would block.
            pollfd fd{out_, POLLIN, 0};
            if (poll(&fd, 1, 50) <= 0) continue;
            char buffer[256];
            const ssize_t got = read(out_, buffer, sizeof buffer);
            // Zero is end of file: the child closed its output or exited, so no line can come any
            // more.
            if (got <= 0) break;
            text.append(buffer, static_cast<std::size_t>(got));
        }
        // Bytes that arrived in the same read after the line end are returned too, so the full
        // match in origin_of fails on extra output.
        return text.find('\n') == std::string::npos ? std::string() : text;
    }

    // Call it before wait() has returned a status: pid_ is -1 afterwards, which kill() takes as
    // every process it may signal.
    void signal(int number) { kill(pid_, number); }

    // The exit status, or -1 when it still runs after `timeout` (it is killed then).
    int wait(std::chrono::milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        int status = 0;
        while (waitpid(pid_, &status, WNOHANG) == 0) {
            // pid_ is kept on this path, so the destructor still kills and collects the child.
            if (std::chrono::steady_clock::now() >= deadline) return -1;
            std::this_thread::sleep_for(10ms);
        }
        pid_ = -1;
        // A death by signal is reported as in a shell, 128 plus its number: SIGTERM, 15, gives 143
        // and cannot pass for a clean exit with 0.
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

  private:
    pid_t pid_ = -1;
    int out_ = -1;
};

// Returns the origin without its line end, or an empty string when no line came. ASSERT macros
// need a void function, so callers must check for the empty result themselves.
std::string origin_of(ServiceProcess& service) {
    const std::string line = service.first_line(20s);
    EXPECT_TRUE(std::regex_match(line, std::regex("http://127\\.0\\.0\\.1:[0-9]+\n"))) << line;
    return line.empty() ? line : line.substr(0, line.size() - 1);
}

TEST(ServiceExecutable, PrintsItsOriginAloneThenStopsOnSigintAndSigterm) {
    for (int signal_number : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal_number);
        ServiceProcess service({"--port", "0"});
        const std::string origin = origin_of(service);
        ASSERT_FALSE(origin.empty());

        // Shows that the printed origin is really being served before the signal is sent.
        const Json reply =
            request(origin, "/api/pair/start", std::nullopt, sha256_hex(random_hex(32)));
        EXPECT_TRUE(reply.at("url").get<std::string>().starts_with(origin + "/pair?code="));

        service.signal(signal_number);
        // Zero means the process ended through its own exit; a default death by SIGINT would give
        // 130.
        EXPECT_EQ(service.wait(20s), 0);
        EXPECT_THROW(request(origin, "/api/me", "token"), NetworkError) << "still listening";
    }
}

TEST(ServiceExecutable, UsageAndStartFailuresAreReportedInFrench) {
    // Holds a port inside the test process for the whole loop, so the child given the same port
    // cannot listen on it.
    ReferenceService busy;
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string message;
    };
    // Status 2 stands for a bad command line and 1 for a failed start. Messages are searched for
    // within the error output, so the ratings case pins only the prefix.
    const Case cases[] = {
        {{"--bogus"}, 2, "korvalt-service : erreur : option inconnue : --bogus"},
        {{"--port", "x"}, 2, "korvalt-service : erreur : port invalide : x"},
        {{"--ratings", "/nonexistent/rows.json"}, 1, "korvalt-service : erreur : "},
        {{"--port", std::to_string(busy.port())},
         1,
         "korvalt-service : erreur : Impossible d’écouter sur 127.0.0.1:" +
             std::to_string(busy.port()) + "."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        std::vector<std::string> argv{SERVICE};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const test::ChildResult result = test::run_child(argv, {}, 20s);
        EXPECT_EQ(result.status, c.status);
        EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
        EXPECT_EQ(result.out, "") << "no origin for a service that does not run";
        if (c.status == 2) {
            EXPECT_TRUE(result.err.starts_with("usage : korvalt-service"));
        }
    }
}

// The demo's road: the console command pairs through a browser stand-in that visits
// the page, uploads the save once and rewrites Online.lua; a second run finds the
// device already paired.
TEST(ServiceExecutable, ConsoleCommandPairsUploadsAndRewritesTheCache) {
    TempDir dir;
    const auto wow = dir / "_forever_";
    const auto save = wow / "WTF/Account/DEMO/SavedVariables/Korvalt.lua";
    const auto cache = wow / "Interface/AddOns/Korvalt/Online.lua";
    const std::string save_text = "KorvaltDB = {\n\t[\"duels\"] = 3,\n}\n";
    test::write_file(save, save_text);
    test::write_file(wow / "Interface/AddOns/Korvalt/Korvalt.toc", "## Title: Korvalt\n");
    test::write_file(cache, "-- Korvalt companion cache.\nlocal _, D = ...\nD.online = {}\n");
    // Sets the save's time one minute back, so that it does not look freshly written to the
    // console command.
    std::filesystem::last_write_time(
        save, std::filesystem::file_time_type::clock::now() - std::chrono::minutes(1));
    const auto browser = dir / "browser";
    // The address to open arrives as $1. With -f, curl fails on an HTTP error status instead of
    // accepting the error page.
    test::write_file(browser, "#!/bin/sh\nexec curl -fsS -o /dev/null \"$1\"\n");
    std::filesystem::permissions(browser, std::filesystem::perms::owner_all);

    // No --port is given, so the origin has to be read from the output.
    ServiceProcess service({"--auto-confirm"});
    const std::string origin = origin_of(service);
    ASSERT_FALSE(origin.empty());

    // Both runs get the same data folder, so what the first one stores there is available to the
    // second.
    const test::EnvChanges env{{"LOCALAPPDATA", (dir / "data").string()},
                               {"BROWSER", browser.string()}};
    const std::vector<std::string> argv{CONSOLE, "--server",   origin,
                                        "--wow", wow.string(), "--once"};
    const test::ChildResult first = test::run_child(argv, env, 30s);
    EXPECT_EQ(first.status, 0) << first.err;
    EXPECT_NE(
        first.out.find("Confirmez l’association dans le navigateur.\n" + origin + "/pair?code="),
        std::string::npos)
        << first.out;
    EXPECT_NE(first.out.find("Sauvegarde confirmée par le serveur."), std::string::npos);

    const std::string written = test::read_file(cache);
    // The three original lines must survive unchanged at the head of the file, with the rows
    // coming after them.
    EXPECT_TRUE(
        written.starts_with("-- Korvalt companion cache.\nlocal _, D = ...\nD.online = {}\n"));
    EXPECT_NE(written.find("D.online[\"3:\" .. D.key("), std::string::npos) << written;
    EXPECT_EQ(std::count(written.begin(), written.end(), '\n'), 3 + 3) << "three sample rows";

    const test::ChildResult second = test::run_child(argv, env, 30s);
    EXPECT_EQ(second.status, 0) << second.err;
    // No prompt means that no new pairing was started, while the next check still expects a
    // confirmed save.
    EXPECT_EQ(second.out.find("Confirmez"), std::string::npos) << "paired once for good";
    EXPECT_NE(second.out.find("Sauvegarde confirmée par le serveur."), std::string::npos);

    service.signal(SIGTERM);
    EXPECT_EQ(service.wait(20s), 0);
}

}  // namespace
}  // namespace korvalt::service
