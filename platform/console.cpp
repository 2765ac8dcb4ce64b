#include "platform/console.hpp"

#include <algorithm>
#include <chrono>
#include <thread>

#include "platform/errors.hpp"

namespace korvalt::platform {

void throw_if_interrupted() {
    if (interrupt_requested()) throw Interrupted();
}

void interruptible_sleep(double seconds) {
    using namespace std::chrono;
    const auto deadline = steady_clock::now() + duration_cast<steady_clock::duration>(
                                                    duration<double>(std::max(seconds, 0.0)));
    for (;;) {
        throw_if_interrupted();
        const auto now = steady_clock::now();
        if (now >= deadline) return;
        std::this_thread::sleep_for(std::min<steady_clock::duration>(deadline - now, 50ms));
    }
}

}  // namespace korvalt::platform
