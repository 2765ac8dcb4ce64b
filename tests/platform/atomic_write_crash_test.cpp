// Crash safety of the atomic write: a real writer process, killed with SIGKILL at
// random moments over and over, never leaves the target torn. After every kill the
// target holds the content of the last write that returned or of the one under way,
// whole, and beside it at most the one temporary file that the kill interrupted.
#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <thread>

#include "platform/atomic_write.hpp"
#include "tests/platform/atomic_writer.hpp"
#include "tests/support/built_paths.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/temp_dir.hpp"

namespace korvalt {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// At least this many kills, and more until kills have landed both inside a write and
// after a completed one (a loaded machine may need more), within the time limit.
constexpr int MIN_KILLS = 100;
constexpr int MAX_KILLS = 2000;
constexpr auto MAX_TIME = 60s;

// The generation in the last line the writer printed, if it printed one.
std::optional<std::uint64_t> last_confirmed(const std::string& out) {
    std::optional<std::uint64_t> last;
    std::size_t start = 0;
    for (std::size_t end = out.find('\n'); end != std::string::npos;
         start = end + 1, end = out.find('\n', start)) {
        const std::string line = out.substr(start, end - start);
        if (!line.empty() && line != "ready") last = std::stoull(line);
    }
    return last;
}

TEST(AtomicWriteCrash, AKilledWriterLeavesTheOldOrTheNewContentWhole) {
    test::TempDir dir;
    const fs::path target = dir / "windows.json";
    atomic_write(target, test::generation_content(0));
    const std::regex TEMPORARY(R"(windows\.json\.[0-9a-f]{12}\.tmp)");

    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> delay_us(0, 20000);

    std::uint64_t current = 0;  // the generation the target holds
    std::set<std::string> leftovers;
    int kills = 0;
    int interrupted = 0;  // kills that left a temporary file: caught inside a write
    int advanced = 0;     // kills after which the target held a newer generation
    const auto until = std::chrono::steady_clock::now() + MAX_TIME;
    auto enough = [&] { return kills >= MIN_KILLS && interrupted > 0 && advanced > 0; };
    for (; !enough() && kills < MAX_KILLS && std::chrono::steady_clock::now() < until; ++kills) {
        test::Child writer(
            {test::built::ATOMIC_WRITER_EXE, target.string(), std::to_string(current + 1)});
        ASSERT_TRUE(writer.wait_for_output("ready\n", 10s)) << "kill " << kills;
        std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));
        writer.signal(SIGKILL);
        const test::ChildResult result = writer.finish(10s);
        ASSERT_EQ(result.status, 128 + SIGKILL) << result.err;

        const auto held = test::generation_of(test::read_file(target));
        ASSERT_TRUE(held) << "torn target after kill " << kills;
        // The last write that returned, or the next one whose rename happened just
        // before the kill; never an older one.
        const std::uint64_t confirmed = last_confirmed(result.out).value_or(current);
        EXPECT_TRUE(*held == confirmed || *held == confirmed + 1)
            << "kill " << kills << ": holds " << *held << ", last confirmed " << confirmed;
        if (*held != current) ++advanced;
        current = *held;

        int fresh = 0;
        for (const auto& entry : fs::directory_iterator(dir.path())) {
            const std::string name = entry.path().filename().string();
            if (name == "windows.json" || !leftovers.insert(name).second) continue;
            EXPECT_TRUE(std::regex_match(name, TEMPORARY)) << name;
            ++fresh;
        }
        EXPECT_LE(fresh, 1) << "kill " << kills;
        interrupted += fresh;
    }
    // The kills did land inside writes and between them.
    EXPECT_GT(interrupted, 0);
    EXPECT_GT(advanced, 0);
    std::cout << kills << " kills, " << interrupted << " inside a write, " << advanced
              << " after a completed write\n";
}

TEST(AtomicWriteCrash, StartupRemovesOnlyOldLeftoversOfTheAtomicWrite) {
    test::TempDir dir;
    const auto old = fs::file_time_type::clock::now() - 2h;
    auto place = [&](const std::string& name, bool is_old) {
        test::write_file(dir / name, "x");
        if (is_old) fs::last_write_time(dir / name, old);
    };
    place("windows.json", true);
    place("windows.json.0123456789ab.tmp", true);  // what a kill leaves
    place(std::string(64, 'f') + ".token.a1b2c3d4e5f6.tmp", true);
    const std::string keep[] = {
        "windows.json",
        "update-result.json.0123456789ab.tmp",  // as recent as a live write
        "notes.tmp",
        "windows.json.0123456789AB.tmp",
        "a.0123456789ab.tmp.bak",
        ".0123456789ab.tmp",
        "folder.0123456789ab.tmp",
    };
    place(keep[1], false);
    for (std::size_t i = 2; i < 6; ++i) place(keep[i], true);
    fs::create_directory(dir / keep[6]);
    fs::last_write_time(dir / keep[6], old);

    remove_stale_temporaries(dir.path(), std::chrono::minutes(60));

    std::set<std::string> left;
    for (const auto& entry : fs::directory_iterator(dir.path())) {
        left.insert(entry.path().filename().string());
    }
    EXPECT_EQ(left, std::set<std::string>(std::begin(keep), std::end(keep)));
    remove_stale_temporaries(dir / "absent", std::chrono::minutes(60));  // quietly nothing
}

}  // namespace
}  // namespace korvalt
