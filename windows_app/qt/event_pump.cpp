#include "windows_app/qt/event_pump.hpp"

#include <QCoreApplication>
#include <QEvent>
#include <QTimer>
#include <algorithm>

namespace korvalt::desktop {
namespace {

const QEvent::Type WAKE = static_cast<QEvent::Type>(QEvent::registerEventType());

}  // namespace

EventPump::EventPump(std::shared_ptr<EventQueue> queue, std::chrono::milliseconds interval,
                     int per_pass, QObject* owner)
    : QObject(owner),
      queue_(std::move(queue)),
      interval_(interval),
      per_pass_(per_pass),
      timer_(new QTimer(this)) {
    // One shot, started when there is something to do: a slow handler never makes
    // passes pile up behind it, and nothing ticks while nothing waits.
    timer_->setSingleShot(true);
    connect(timer_, &QTimer::timeout, this, [this] {
        pass();
        // What a pass left behind (it ended early, or took its share) waits for the next.
        if (!queue_->empty()) schedule();
    });
    // Posting threads only send this object an event; the pass itself always runs on
    // the user-interface thread. The waker is cleared before this object goes, and
    // clearing it waits for a call under way.
    queue_->set_waker([this, sent = wake_sent_] {
        if (!sent->exchange(true)) QCoreApplication::postEvent(this, new QEvent(WAKE));
    });
}

EventPump::EventPump(std::shared_ptr<EventQueue> queue, std::chrono::milliseconds interval,
                     std::function<void()> drain, QObject* owner)
    : EventPump(std::move(queue), interval, 1, owner) {
    drain_ = std::move(drain);
}

EventPump::~EventPump() {
    queue_->set_waker({});
}

bool EventPump::event(QEvent* event) {
    if (event->type() != WAKE) return QObject::event(event);
    // Cleared before the pass it asks for: a post from here on sends a new event, so
    // none is left in the queue unseen.
    wake_sent_->store(false);
    schedule();
    return true;
}

void EventPump::add(std::string_view kind, Dispatch dispatch) {
    if (!handlers_.emplace(std::string(kind), std::move(dispatch)).second) {
        throw std::logic_error("a second handler for the event " + std::string(kind));
    }
}

void EventPump::start() {
    if (started_ || stopped_) return;
    started_ = true;
    last_pass_end_ = std::chrono::steady_clock::now();
    timer_->start(interval_);
}

void EventPump::stop() {
    stopped_ = true;
    timer_->stop();
}

bool EventPump::active() const {
    return started_ && !stopped_;
}

bool EventPump::scheduled() const {
    return timer_->isActive();
}

void EventPump::schedule() {
    if (!active() || timer_->isActive()) return;
    const auto since = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - last_pass_end_);
    timer_->start(std::max(interval_ - since, std::chrono::milliseconds(0)));
}

void EventPump::pass() {
    if (stopped_) return;
    if (before_ && !before_()) {
        stop();
        return;
    }
    if (drain_) {
        drain_();
    } else {
        take_messages();
    }
    last_pass_end_ = std::chrono::steady_clock::now();
    emit passed();
}

void EventPump::take_messages() {
    for (int taken = 0; !stopped_ && (per_pass_ == 0 || taken < per_pass_); ++taken) {
        std::optional<Event> event = queue_->take();
        if (!event) break;
        const auto handler = handlers_.find(event->kind);
        if (handler == handlers_.end()) {
            throw std::logic_error("no handler for the event " + std::string(event->kind));
        }
        if (handler->second(*event) == After::end_pass) break;
    }
}

}  // namespace korvalt::desktop
