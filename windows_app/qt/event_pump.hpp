// The user-interface thread's side of an event queue: a pass every `interval` takes
// queued messages and hands each to the handler registered for its kind. The main
// window drains its queue at every pass; the ranked window takes one reply a pass.
#pragma once

#include <QObject>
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
    // The pump belongs to `owner` and stops when it is destroyed.
    EventPump(std::shared_ptr<EventQueue> queue, std::chrono::milliseconds interval, int per_pass,
              QObject* owner);

    // Registers the handler of `kind`: a callable taking the payload (or nothing, for a
    // kind without one) and returning nothing or an After.
    template <typename Payload, typename Handler>
    void on(const EventKind<Payload>& kind, Handler handler);

    // Runs before every pass; when it answers false the pass is skipped and the pump
    // stops for good.
    void before_pass(std::function<bool()> check) { before_ = std::move(check); }

    void start();
    void stop();
    // One pass now. A message of a kind without a handler, or with a payload of another
    // type than its handler takes, is a fault of the program: it throws logic_error
    // rather than being dropped.
    void pass();

    std::chrono::milliseconds interval() const { return interval_; }
    int per_pass() const { return per_pass_; }
    bool active() const;

  signals:
    // After each pass that ran.
    void passed();

  private:
    using Dispatch = std::function<After(const Event&)>;
    void add(std::string_view kind, Dispatch dispatch);

    std::shared_ptr<EventQueue> queue_;
    std::chrono::milliseconds interval_;
    int per_pass_;
    QTimer* timer_;
    std::function<bool()> before_;
    std::map<std::string, Dispatch, std::less<>> handlers_;
    bool stopped_ = false;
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
