// The progress rule of large transfers: a stall is fewer than the rule's bytes in a
// whole window, however long the transfer takes as a whole.
#include "sync/progress.hpp"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace korvalt {
namespace {

using namespace std::chrono_literals;

TEST(ProgressWindow, AStallIsTooFewBytesInAWholeWindow) {
    struct Case {
        const char* what;
        std::vector<std::pair<std::chrono::milliseconds, std::uint64_t>> looks;  // at, moved
        bool stalled;                                                            // at the last look
    };
    const Case cases[] = {
        {"nothing yet, the window not over", {{59s, 0}}, false},
        {"nothing in a whole window", {{60s, 0}}, true},
        {"the rule's bytes in the window", {{30s, 2048}, {60s, 4096}}, false},
        {"one byte short", {{30s, 2048}, {60s, 4095}}, true},
        // 32 KiB/s for ten minutes: far above the rule all along.
        {"a slow line that moves", {{1min, 1966080}, {5min, 9830400}, {10min, 19660800}}, false},
        // Fast at first, then a byte now and then: the early bytes do not count.
        {"fast, then a trickle",
         {{10s, 1000000}, {70s, 1000010}, {100s, 1000020}, {130s, 1000030}},
         true},
        {"a trickle, then moving again",
         {{60s, 100}, {90s, 200}, {120s, 5000}, {150s, 9000}},
         false},
    };
    const auto start = ProgressWindow::Clock::now();
    for (const Case& c : cases) {
        ProgressWindow window({4096, 60s}, start);
        bool stalled = false;
        for (const auto& [at, moved] : c.looks) stalled = window.stalled(moved, start + at);
        EXPECT_EQ(stalled, c.stalled) << c.what;
    }
    // No rule: never a stall.
    ProgressWindow none({}, start);
    EXPECT_FALSE(none.stalled(0, start + 1h));
}

}  // namespace
}  // namespace korvalt
