#include "windows_app/logic/events.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace korvalt::desktop {

void EventQueue::push(Event event) {
    {
        std::lock_guard lock(mutex_);
        events_.push_back(std::move(event));
    }
    wake();
}

bool EventQueue::empty() const {
    std::lock_guard lock(mutex_);
    return events_.empty();
}

void EventQueue::set_waker(std::function<void()> waker) {
    std::lock_guard lock(waker_mutex_);
    waker_ = std::move(waker);
}

void EventQueue::wake() {
    // Held while the waker runs: whoever clears it knows that no call is still under way.
    std::lock_guard lock(waker_mutex_);
    if (waker_) waker_();
}

std::optional<Event> EventQueue::take() {
    std::lock_guard lock(mutex_);
    if (events_.empty()) return std::nullopt;
    Event event = std::move(events_.front());
    events_.pop_front();
    return event;
}

void StopSignal::set() {
    {
        std::lock_guard lock(mutex_);
        set_ = true;
    }
    changed_.notify_all();
}

void StopSignal::clear() {
    std::lock_guard lock(mutex_);
    set_ = false;
}

bool StopSignal::is_set() const {
    std::lock_guard lock(mutex_);
    return set_;
}

bool StopSignal::wait(double seconds) {
    std::unique_lock lock(mutex_);
    if (set_ || !(seconds > 0)) return set_;
    // A day is far beyond any pause of the program and keeps the deadline arithmetic
    // away from overflow for absurd values.
    const double bounded = std::min(seconds, 86400.0);
    const auto limit = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(bounded));
    return changed_.wait_for(lock, limit, [this] { return set_; });
}

}  // namespace korvalt::desktop
