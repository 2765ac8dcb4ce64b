#include "windows_app/qt/event_pump.hpp"

#include <QTimer>

namespace korvalt::desktop {

EventPump::EventPump(std::shared_ptr<EventQueue> queue, std::chrono::milliseconds interval,
                     int per_pass, QObject* owner)
    : QObject(owner),
      queue_(std::move(queue)),
      interval_(interval),
      per_pass_(per_pass),
      timer_(new QTimer(this)) {
    // One shot, started again after each pass: a slow handler never makes passes pile
    // up behind it.
    timer_->setSingleShot(true);
    timer_->setInterval(interval_);
    connect(timer_, &QTimer::timeout, this, [this] {
        pass();
        if (!stopped_) timer_->start();
    });
}

void EventPump::add(std::string_view kind, Dispatch dispatch) {
    if (!handlers_.emplace(std::string(kind), std::move(dispatch)).second) {
        throw std::logic_error("a second handler for the event " + std::string(kind));
    }
}

void EventPump::start() {
    if (!stopped_) timer_->start();
}

void EventPump::stop() {
    stopped_ = true;
    timer_->stop();
}

bool EventPump::active() const {
    return timer_->isActive();
}

void EventPump::pass() {
    if (stopped_) return;
    if (before_ && !before_()) {
        stop();
        return;
    }
    for (int taken = 0; !stopped_ && (per_pass_ == 0 || taken < per_pass_); ++taken) {
        std::optional<Event> event = queue_->take();
        if (!event) break;
        const auto handler = handlers_.find(event->kind);
        if (handler == handlers_.end()) {
            throw std::logic_error("no handler for the event " + std::string(event->kind));
        }
        if (handler->second(*event) == After::end_pass) break;
    }
    emit passed();
}

}  // namespace korvalt::desktop
