// Child processes through the platform layer, with real children: /bin/sh for what a
// shell shows best, and process_probe where the child must report how it was started.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>

#include "platform/errors.hpp"
#include "platform/process.hpp"
#include "tests/platform/probe.hpp"
#include "tests/support/built_paths.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/temp_dir.hpp"

namespace korvalt::platform {
namespace {

using namespace std::chrono_literals;
using test::TempDir;

const std::filesystem::path SH = "/bin/sh";

// A descriptor of ours that a careless spawn would pass on: no close-on-exec.
class LeakableFd {
  public:
    LeakableFd() : fd_(::open("/dev/zero", O_RDONLY)) {}
    ~LeakableFd() { ::close(fd_); }
    LeakableFd(const LeakableFd&) = delete;
    LeakableFd& operator=(const LeakableFd&) = delete;

  private:
    int fd_;
};

// The probe copied into a folder of the test's own, whose path has a blank.
std::filesystem::path copy_probe(const TempDir& dir) {
    const auto folder = dir / "dossier avec blanc";
    std::filesystem::create_directories(folder);
    const auto probe = folder / "probe";
    std::filesystem::copy_file(test::built::PROCESS_PROBE_EXE, probe);
    return probe;
}

TEST(ProcessCommandLine, WindowsQuotingRules) {
    struct Case {
        std::vector<std::string> args;
        std::string line;
    };
    const Case cases[] = {
        {{}, "prog"},
        {{"--apply-update", "C:\\Users\\Jean Dupont\\Korvalt\\updates\\release-abc", "42", "7"},
         R"(prog --apply-update "C:\Users\Jean Dupont\Korvalt\updates\release-abc" 42 7)"},
        {{""}, R"(prog "")"},
        {{"a\tb"}, "prog \"a\tb\""},
        {{R"(a"b)"}, R"(prog "a\"b")"},
        // Backslashes are doubled only before a quote, the closing one included.
        {{R"(C:\dir\)"}, R"(prog C:\dir\)"},
        {{R"(C:\my dir\)"}, R"(prog "C:\my dir\\")"},
        {{R"(a\"b)"}, R"(prog "a\\\"b")"},
        {{R"(a\\b c)"}, R"(prog "a\\b c")"},
        {{"/i", R"(C:\Korvalt Data\Korvalt-Sync-0.1.13-Windows-x64.msi)", "/passive",
          "REINSTALLMODE=amus"},
         R"(prog /i "C:\Korvalt Data\Korvalt-Sync-0.1.13-Windows-x64.msi" /passive REINSTALLMODE=amus)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(command_line("prog", c.args), c.line);
    }
    EXPECT_EQ(command_line("C:/Program Files/KorvaltUpdater.exe", {"x"}),
              R"("C:/Program Files/KorvaltUpdater.exe" x)");
}

TEST(RunProcess, CollectsOutputErrorsAndExitCodeWithTheGivenEnvironment) {
    test::ScopedEnv kept("KORVALT_TEST_KEPT", "gardée");
    test::ScopedEnv replaced("KORVALT_TEST_REPLACED", "avant");
    RunOptions options;
    options.env = {{"KORVALT_TEST_REPLACED", "après"}, {"KORVALT_LINK", "/x y/Korvalt Sync.lnk"}};
    const RunResult result = run_process(
        SH,
        {"-c",
         R"(printf '%s|' "$@"; printf '%s,%s,%s' "$KORVALT_TEST_KEPT" "$KORVALT_TEST_REPLACED" "$KORVALT_LINK" >&2; exit 3)",
         "sh", "a b", R"(q"uote)", "", "C:\\dir\\"},
        options);
    EXPECT_EQ(result.exit_code, 3);
    EXPECT_EQ(result.output, "a b|q\"uote||C:\\dir\\|");
    EXPECT_EQ(result.errors, "gardée,après,/x y/Korvalt Sync.lnk");
}

TEST(RunProcess, ExitCodes) {
    const std::pair<const char*, int> cases[] = {
        {"exit 0", 0}, {"exit 1", 1}, {"exit 255", 255}, {"kill -TERM $$", 128 + SIGTERM}};
    for (const auto& [script, code] : cases) {
        SCOPED_TRACE(script);
        EXPECT_EQ(run_process(SH, {"-c", script}, {}).exit_code, code);
    }
}

TEST(RunProcess, EndsAChildPastItsLimitWithWhatItStarted) {
    TempDir dir;
    const auto pid_file = dir / "sleeper.pid";
    RunOptions options;
    options.limit = 300ms;
    options.streams = Streams::null_device;
    const std::string script = "sleep 30 & echo $! > '" + pid_file.string() + "'; wait";
    try {
        run_process(SH, {"-c", script}, options);
        FAIL() << "no time-out";
    } catch (const ProcessError& error) {
        EXPECT_STREQ(error.what(), ("La commande /bin/sh -c \"" + script +
                                    "\" ne s’est pas terminée dans le délai de 300 millisecondes.")
                                       .c_str());
    }
    // The sleep it left behind went with it: its whole process group was ended.
    const auto sleeper = std::stoll(test::read_file(pid_file));
    EXPECT_TRUE(wait_for_process(sleeper, 10s));
}

TEST(RunProcess, StandardStreamsAndNoOtherDescriptor) {
    TempDir dir;
    const auto probe = copy_probe(dir);
    LeakableFd leak;
    for (const auto streams : {Streams::collect, Streams::null_device}) {
        std::filesystem::remove(probe.parent_path() / "probe-report.json");
        RunOptions options;
        options.streams = streams;
        const RunResult result = run_process(probe, {"un argument"}, options);
        EXPECT_EQ(result.exit_code, 0);
        const auto report = test::probe_report(probe.parent_path());
        ASSERT_TRUE(report.is_object());
        EXPECT_EQ(report["args"], nlohmann::json::array({"un argument"}));
        ASSERT_EQ(report["fds"].size(), 3u) << report["fds"].dump();
        EXPECT_EQ(report["fds"]["0"], "/dev/null");
        if (streams == Streams::collect) {
            EXPECT_EQ(result.output, "reported\n");
            EXPECT_TRUE(report["fds"]["1"].get<std::string>().starts_with("pipe:"));
            EXPECT_TRUE(report["fds"]["2"].get<std::string>().starts_with("pipe:"));
        } else {
            EXPECT_EQ(result.output, "");
            EXPECT_EQ(report["fds"]["1"], "/dev/null");
            EXPECT_EQ(report["fds"]["2"], "/dev/null");
        }
        // A group of its own, so that a time-out can end everything it started.
        EXPECT_EQ(report["pgid"], report["pid"]);
    }
}

TEST(RunProcess, ProgramsThatCannotStart) {
    TempDir dir;
    test::write_file(dir / "not-executable", "#!/bin/sh\nexit 0\n");
    EXPECT_THROW(run_process(dir / "missing", {}, {}), MissingFileError);
    EXPECT_THROW(run_process(dir / "not-executable", {}, {}), OsError);
    // Run by path only: a bare name is not looked up in PATH.
    EXPECT_THROW(run_process("sh", {"-c", "exit 0"}, {}), OsError);
}

TEST(StartDetached, TheChildRunsOnInItsOwnSessionWithOnlyNullStreams) {
    TempDir dir;
    const auto probe = copy_probe(dir);
    LeakableFd leak;
    test::ScopedEnv value("PROBE_VALUE", "transmise");
    start_detached(probe, {"chemin avec blanc", "--flag"});
    const auto report = test::probe_report(probe.parent_path());
    ASSERT_TRUE(report.is_object());
    EXPECT_EQ(report["args"], nlohmann::json::array({"chemin avec blanc", "--flag"}));
    EXPECT_EQ(report["fds"],
              nlohmann::json::parse(R"({"0": "/dev/null", "1": "/dev/null", "2": "/dev/null"})"));
    EXPECT_EQ(report["sid"], report["pid"]);
    EXPECT_EQ(report["value"], "transmise");
    EXPECT_THROW(start_detached(dir / "missing", {}), MissingFileError);
}

TEST(WaitForProcess, EndedVanishedAndImpossibleIdsCountAsEnded) {
    test::Child ended({"true"});
    const pid_t zombie = ended.pid();
    // Ended but not yet collected by its parent (us): ended all the same.
    EXPECT_TRUE(wait_for_process(zombie, 30s));
    ended.finish();
    // Collected: the id no longer names a process.
    EXPECT_TRUE(wait_for_process(zombie, 0ms));
    for (const ProcessId id : {ProcessId{0}, ProcessId{-1}, ProcessId{1} << 40}) {
        EXPECT_TRUE(wait_for_process(id, 0ms)) << id;
    }
}

TEST(WaitForProcess, ARunningProcessOutlastsTheLimitAndOneThatEndsIsSeen) {
    test::Child sleeper({"sleep", "30"});
    EXPECT_FALSE(wait_for_process(sleeper.pid(), 100ms));
    test::Child brief({"sleep", "0.2"});
    EXPECT_TRUE(wait_for_process(brief.pid(), 30s));
    sleeper.signal(SIGKILL);
    EXPECT_TRUE(wait_for_process(sleeper.pid(), 30s));
}

// The start time tells a process from a later one with the same id; a name with
// blanks and parentheses (the kernel shows it in the middle of the line read) does not
// shift it.
TEST(ProcessStartTime, StableForAProcessAndReadPastItsName) {
    TempDir dir;
    const auto odd = dir / "a) 1 2 (b";
    std::filesystem::copy_file("/bin/sleep", odd);
    test::Child plain({"sleep", "30"});
    test::Child named({odd.string(), "30"});
    const auto self = current_process_tag();
    ASSERT_TRUE(self.started.has_value());
    for (const auto pid : {plain.pid(), named.pid()}) {
        const auto start = process_start_time(pid);
        ASSERT_TRUE(start.has_value()) << pid;
        EXPECT_EQ(process_start_time(pid), start);
        // Started after this test program, in clock ticks since the machine started.
        EXPECT_GE(*start, *self.started);
        EXPECT_LT(*start - *self.started, 100U * 3600U);
        EXPECT_FALSE(WatchedProcess(ProcessTag{pid, start}).wait(0ms));
        EXPECT_TRUE(WatchedProcess(ProcessTag{pid, *start + 1}).wait(0ms));
    }
    named.signal(SIGKILL);
    named.finish();
    EXPECT_FALSE(process_start_time(named.pid()).has_value());
}

TEST(ProcessIds, AsTheChildSeesThem) {
    TempDir dir;
    const auto probe = copy_probe(dir);
    test::Child child({probe.string()});
    ASSERT_EQ(child.finish().status, 0);
    const auto report = test::probe_report(probe.parent_path());
    ASSERT_TRUE(report.is_object());
    EXPECT_EQ(report["pid"], child.pid());
    EXPECT_EQ(report["ppid"], ::getpid());
    EXPECT_EQ(current_process_id(), ::getpid());
}

}  // namespace
}  // namespace korvalt::platform
