// The two things that cross threads in the desktop program: the event queue through
// which workers report to the window, and the stop signal that asks the sync worker
// to end. Both are shared (std::shared_ptr) between the controller and its workers,
// so either side may outlive the other.
#pragma once

#include <any>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>

namespace korvalt::desktop {

// One message from a worker: its kind ("status", "done", ...) and a payload whose
// type the kind decides (a text for "status", nothing for "done").
struct Event {
    std::string kind;
    std::any payload;
};

// Unbounded, first in first out. Any thread posts without waiting; only the
// user-interface thread takes, and never waits for a message.
class EventQueue {
  public:
    void post(std::string kind, std::any payload = {});
    // The oldest message, or absent when the queue is empty.
    std::optional<Event> take();

  private:
    std::mutex mutex_;
    std::deque<Event> events_;
};

// A manual-reset event: once set it stays set until cleared, and every wait returns
// at once while it is set.
class StopSignal {
  public:
    void set();
    void clear();
    bool is_set() const;
    // Waits up to `seconds` (nothing for zero, negative or NaN); true as soon as the
    // signal is set, false when the time ran out. This is the sync engine's pause.
    bool wait(double seconds);

  private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool set_ = false;
};

}  // namespace korvalt::desktop
