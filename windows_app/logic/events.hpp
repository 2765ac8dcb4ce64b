// What crosses threads in the desktop program: the event queue through which workers
// report to a window, and the stop signal that asks the sync worker to end. Both are
// shared (std::shared_ptr) between a controller and its workers, so either side may
// outlive the other.
#pragma once

#include <any>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string_view>
#include <type_traits>

namespace korvalt::desktop {

// The payload of a kind that carries nothing.
struct Nothing {};

// A kind of message, declared once beside the unit that posts it, with the type of its
// payload: posting the wrong payload does not compile.
template <typename Payload>
struct EventKind {
    std::string_view name;
};

// One message from a worker: its kind's name and a payload of the kind's type.
struct Event {
    std::string_view kind;
    std::any payload;
};

// Unbounded, first in first out. Any thread posts without waiting; only the
// user-interface thread takes, and never waits for a message. The reader need not
// look at the queue on a clock: its waker tells it when there is something to take.
class EventQueue {
  public:
    template <typename Payload>
    void post(const EventKind<Payload>& kind, std::type_identity_t<Payload> payload) {
        push(Event{kind.name, std::move(payload)});
    }
    void post(const EventKind<Nothing>& kind) { push(Event{kind.name, Nothing{}}); }
    // The oldest message, or absent when the queue is empty.
    std::optional<Event> take();
    bool empty() const;

    // Called after each post, on the posting thread, once the message can be taken
    // (empty: nobody is told). Replacing it waits for a call under way, so that once
    // it has been cleared the old waker is never called again. A waker must not post.
    void set_waker(std::function<void()> waker);
    // Calls the waker without a message: something the reader looks at on each of its
    // passes has changed.
    void wake();

  private:
    void push(Event event);

    mutable std::mutex mutex_;
    std::deque<Event> events_;
    std::mutex waker_mutex_;
    std::function<void()> waker_;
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
