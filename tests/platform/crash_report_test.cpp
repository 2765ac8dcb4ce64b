// Crash reports of a program that dies on purpose (korvalt_crash_probe): a readable
// report for each way of dying, the system still seeing the crash, and no more than
// five reports kept. Run natively and, with the minidump, under Wine.
#include "platform/crash_report.hpp"

#include <gtest/gtest.h>

#include <string>

#include "platform/process.hpp"
#include "tests/support/temp_dir.hpp"

#ifdef _WIN32
#include "platform/program.hpp"
#else
#include <signal.h>
#include <unistd.h>

#include "tests/support/built_paths.hpp"
#include "tests/support/child_process.hpp"
#endif

namespace korvalt {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// Starts the crash probe as a child, since a crash here would end the tests themselves, then
// checks its exit status and the reports found in the folder it was given. probe() finds the
// executable beside the test program on Windows and at its built path elsewhere. run_probe passes
// the folder and the mode and waits for the end; the test that sends a signal uses test::Child
// instead, because it must act while the probe is still running.
fs::path probe() {
#ifdef _WIN32
    return platform::program_dir() / KORVALT_CRASH_PROBE_NAME;
#else
    return fs::u8path(test::built::CRASH_PROBE_EXE);
#endif
}

// Copying through iterators turns the char8_t text of C++20 into plain chars. The probe decodes
// its folder argument with u8path, so it must be given UTF-8 whatever the system's own encoding.
std::string utf8(const fs::path& path) {
    const auto text = path.u8string();
    return {text.begin(), text.end()};
}

platform::RunResult run_probe(const fs::path& folder, const std::string& mode) {
    platform::RunOptions options;
    // Twice the 60 seconds that the probe's longest mode sleeps, so only a probe that hangs
    // reaches it.
    options.limit = std::chrono::seconds(120);
#ifdef _WIN32
    // Wine's debugger would otherwise take over the crash and print its own report.
    options.env["WINEDLLOVERRIDES"] = "mscoree,mshtml=;winedbg.exe=d";
#endif
    return platform::run_process(probe(), {utf8(folder), mode}, options);
}

TEST(CrashReport, EachWayOfDyingLeavesAReadableReport) {
    const struct {
        const char* mode;
        const char* said;  // in the text report
        int status;        // -1: any failure status
    } cases[] = {
#ifdef _WIN32
        {"null", "Exception : 0xc0000005 · EXCEPTION_ACCESS_VIOLATION", -1},
        {"abort", "abort()", 3},
        {"exception", "Exception C++ non interceptée : échec voulu", 3},
#else
        {"null", "Signal : 11 · SIGSEGV", 128 + SIGSEGV},
        {"abort", "Signal : 6 · SIGABRT", 128 + SIGABRT},
        {"exception", "Exception C++ non interceptée : échec voulu", 128 + SIGABRT},
#endif
    };
    // On Linux an uncaught exception ends in abort, so "abort" and "exception" share the status
    // 134 (128 + 6) and only the report's text tells them apart.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        TempDir dir;
        // Neither of these two folders exists yet, and the accents check that the path survives
        // the trip to the child.
        const fs::path folder = dir / fs::u8path("Hélène") / "crashes";
        const auto result = run_probe(folder, c.mode);
        if (c.status >= 0) {
            EXPECT_EQ(result.exit_code, c.status) << result.errors;
        } else {
            EXPECT_NE(result.exit_code, 0);
        }
        const auto reports = platform::crash_reports(folder);
        // The folder is new for each case, so exactly one report is due; the assertion also guards
        // the index below.
        ASSERT_EQ(reports.size(), 1u) << result.errors;
        const std::string text = test::read_file(reports[0]);
        EXPECT_NE(text.find("Korvalt Sync 0.0.0-essai · korvalt_crash_probe"), std::string::npos)
            << text;
        EXPECT_NE(text.find(c.said), std::string::npos) << text;
        EXPECT_NE(text.find("Heure : 2"), std::string::npos) << text;
#ifdef _WIN32
        // The minidump beside it: threads, stacks and modules, small.
        fs::path dump = reports[0];
        dump.replace_extension(".dmp");
        ASSERT_TRUE(fs::exists(dump)) << text;
        EXPECT_EQ(test::read_file(dump).substr(0, 4), "MDMP");
        EXPECT_LT(fs::file_size(dump), 4u * 1024 * 1024);
#else
        // The calls that led there, the probe's own among them.
        EXPECT_NE(text.find("Pile d’appels :\n"), std::string::npos) << text;
        // The report's heading already has the name once. The first and last places found differ
        // only if it occurs again, which the call stack must provide.
        EXPECT_NE(text.find("korvalt_crash_probe"), text.rfind("korvalt_crash_probe")) << text;
#endif
    }
}

#ifndef _WIN32
TEST(CrashReport, AProgramKilledFromOutsideWithAFaultSignalIsReported) {
    TempDir dir;
    const fs::path folder = dir / "crashes";
    test::Child waiting({probe().string(), folder.string(), "wait"});
    // The probe prints this after installing the reports; a signal sent sooner could end it
    // without one.
    ASSERT_TRUE(waiting.wait_for_output("prêt\n", std::chrono::seconds(30)));
    waiting.signal(SIGSEGV);
    EXPECT_EQ(waiting.finish(std::chrono::seconds(30)).status, 128 + SIGSEGV);
    const auto reports = platform::crash_reports(folder);
    ASSERT_EQ(reports.size(), 1u);
    const std::string text = test::read_file(reports[0]);
    EXPECT_NE(text.find("Signal : 11 · SIGSEGV"), std::string::npos) << text;
    // The sender named in the report must be this test program.
    EXPECT_NE(text.find("envoyé par le processus " + std::to_string(getpid())), std::string::npos)
        << text;
}
#endif

TEST(CrashReport, AtMostFiveReportsAreKept) {
    TempDir dir;
    const fs::path folder = dir / "crashes";
    fs::create_directories(folder);
    for (int i = 1; i <= 7; ++i) {
        const std::string name = "crash-0000000000" + std::to_string(i) + "-1";
        test::write_file(folder / (name + ".txt"), "ancien");
        test::write_file(folder / (name + ".dmp"), "MDMP");
    }
    // Installing the reports is enough to remove old ones: of seven, 1 to 3 go and 4 to 7 stay,
    // which leaves room for one more.
    ASSERT_EQ(run_probe(folder, "exit").exit_code, 0);
    auto reports = platform::crash_reports(folder);
    // Only the .txt files are counted, as four .dmp files are still there too.
    ASSERT_EQ(reports.size(), 4u);
    EXPECT_EQ(reports.front().filename(), "crash-00000000004-1.txt");
    EXPECT_FALSE(fs::exists(folder / "crash-00000000003-1.dmp"));
    EXPECT_TRUE(fs::exists(folder / "crash-00000000004-1.dmp"));

    // The next crash makes five.
    EXPECT_NE(run_probe(folder, "abort").exit_code, 0);
    reports = platform::crash_reports(folder);
    ASSERT_EQ(reports.size(), 5u);
    // The seeded reports hold only "ancien", so this text shows that the newest report is listed
    // last.
    EXPECT_NE(test::read_file(reports.back()).find("rapport de plantage"), std::string::npos);
}

}  // namespace
}  // namespace korvalt
