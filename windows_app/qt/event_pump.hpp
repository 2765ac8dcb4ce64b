// The user-interface thread's side of an event queue: a pass takes queued messages and
// hands each to the handler registered for its kind. The main window drains its queue
// at every pass; the ranked window takes one reply a pass.
//
// Passes run when there is something to do, not on a clock: a post to the queue (or
// its wake()) wakes the user-interface thread, which runs a pass as soon as `interval`
// has gone by since the last one. A pass that leaves messages behind (a handler ended
// it, or it took as many as it may) is followed by another one `interval` later. At
// rest no timer runs, so a program that sits all day beside a game costs nothing.
#pragma once

#include <QObject>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <type_traits>

#include "windows_app/logic/events.hpp"

class QTimer;

namespace korvalt::desktop {

// What a handler asks of the pass it runs in.
enum class After { next, end_pass };

class EventPump : public QObject {
    Q_OBJECT
  public:
    // `per_pass`: how many messages a pass takes at most; 0 takes all that are queued.
    // `interval`: the least time between the end of a pass and the start of the next.
    // The pump belongs to `owner` and stops when it is destroyed.
    EventPump(std::shared_ptr<EventQueue> queue, std::chrono::milliseconds interval, int per_pass,
              QObject* owner);
    // A pump whose every pass is `drain`, which takes from the queue itself.
    EventPump(std::shared_ptr<EventQueue> queue, std::chrono::milliseconds interval,
              std::function<void()> drain, QObject* owner);
    ~EventPump() override;

    // Registers the handler of `kind`: a callable taking the payload (or nothing, for a
    // kind without one) and returning nothing or an After.
    template <typename Payload, typename Handler>
    void on(const EventKind<Payload>& kind, Handler handler);

    // Runs before every pass; when it answers false the pass is skipped and the pump
    // stops for good.
    void before_pass(std::function<bool()> check) { before_ = std::move(check); }

    // The first pass comes `interval` from now, whatever is queued; later ones when
    // woken.
    void start();
    void stop();
    // One pass now. A message of a kind without a handler, or with a payload of another
    // type than its handler takes, is a fault of the program: it throws logic_error
    // rather than being dropped.
    void pass();

    std::chrono::milliseconds interval() const { return interval_; }
    int per_pass() const { return per_pass_; }
    // Started and not stopped: a post will be handled.
    bool active() const;
    // Whether a pass is due (its timer runs); false at rest.
    bool scheduled() const;

  signals:
    // After each pass that ran.
    void passed();

  protected:
    bool event(QEvent* event) override;

  private:
    using Dispatch = std::function<After(const Event&)>;
    void add(std::string_view kind, Dispatch dispatch);
    void take_messages();
    // A pass as soon as `interval` has gone by since the last one, unless one is due.
    void schedule();

    std::shared_ptr<EventQueue> queue_;
    std::chrono::milliseconds interval_;
    int per_pass_ = 0;
    std::function<void()> drain_;
    QTimer* timer_;
    std::function<bool()> before_;
    std::map<std::string, Dispatch, std::less<>> handlers_;
    bool started_ = false;
    bool stopped_ = false;
    std::chrono::steady_clock::time_point last_pass_end_{};
    // A wake-up event is on its way to this object: later posts need not send another.
    std::shared_ptr<std::atomic<bool>> wake_sent_ = std::make_shared<std::atomic<bool>>(false);
};

template <typename Payload, typename Handler>
void EventPump::on(const EventKind<Payload>& kind, Handler handler) {
    add(kind.name, [kind, handler = std::move(handler)](const Event& event) -> After {
        const auto* payload = std::any_cast<Payload>(&event.payload);
        if (payload == nullptr) {
            throw std::logic_error("payload of another type for the event " +
                                   std::string(kind.name));
        }
        auto call = [&] {
            if constexpr (std::is_same_v<Payload, Nothing> && std::is_invocable_v<Handler>) {
                return handler();
            } else {
                return handler(*payload);
            }
        };
        if constexpr (std::is_void_v<decltype(call())>) {
            call();
            return After::next;
        } else {
            return call();
        }
    });
}

}  // namespace korvalt::desktop
