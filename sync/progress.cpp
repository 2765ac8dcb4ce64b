#include "sync/progress.hpp"

namespace korvalt {

ProgressWindow::ProgressWindow(ProgressRule rule, Clock::time_point start) : rule_(rule) {
    samples_.push_back({start, 0});
}

bool ProgressWindow::stalled(std::uint64_t moved, Clock::time_point now) {
    if (rule_.bytes == 0) return false;
    if (now - samples_.back().at >= rule_.window / 50) samples_.push_back({now, moved});
    // The newest sample at least a window old is where the window begins.
    while (samples_.size() > 1 && now - samples_[1].at >= rule_.window) samples_.pop_front();
    const Sample& begin = samples_.front();
    return now - begin.at >= rule_.window && moved - begin.moved < rule_.bytes;
}

}  // namespace korvalt
