// A transfer that must keep moving: however long it may take as a whole, fewer than a
// few bytes in a whole window of time is a stall (a server that reads or sends a byte
// now and then, a link that has gone).
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>

namespace korvalt {

struct ProgressRule {
    std::uint64_t bytes = 0;  // 0: no rule
    std::chrono::milliseconds window{0};
};

// Holds the running count of bytes moved to a ProgressRule from `start`: the bytes of
// the last window, as far as the kept samples tell (a little more generously: they are
// kept a fiftieth of the window apart).
class ProgressWindow {
  public:
    using Clock = std::chrono::steady_clock;
    explicit ProgressWindow(ProgressRule rule, Clock::time_point start = Clock::now());

    // Whether fewer than the rule's bytes moved in the last window, `moved` bytes having
    // moved since the start by `now`. Never before a whole window has gone by.
    bool stalled(std::uint64_t moved, Clock::time_point now = Clock::now());

  private:
    struct Sample {
        Clock::time_point at;
        std::uint64_t moved;
    };
    ProgressRule rule_;
    std::deque<Sample> samples_;
};

}  // namespace korvalt
