// The single-instance guard: one running desktop program per user session, and a
// way for a later start to ask the running one to show its window.
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "platform/process.hpp"

namespace korvalt::platform {

class Instance {
  public:
    // Creates the guard. A later start (primary() false) that is not a background
    // start posts a show request to the first instance before returning.
    // Throws OsError when the guard's system objects cannot be created.
    explicit Instance(bool background);
    ~Instance();
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;

    // Whether this process is the first instance of the session.
    bool primary() const noexcept { return primary_; }

    // For a later start on Windows: the first instance's process id. A start that asks
    // for the window first allows that process to take the foreground (otherwise
    // Windows only flashes its taskbar button). Absent for the first instance, when
    // the first instance has not published its id yet, and on Linux, which has no
    // such lock.
    std::optional<ProcessId> first_process() const noexcept { return first_process_; }

    // Whether a show request arrived since the last call; consumes it, so several
    // requests between two calls are reported once.
    bool should_show() noexcept;

    // For the first instance: calls `notify` on a thread of its own each time a show
    // request arrives, until the guard is closed, so that nobody needs to ask
    // should_show() on a clock; should_show() then reports the request. Once per
    // guard; a later start's guard has nothing to watch. Throws OsError when the
    // watch cannot be set up.
    void watch(std::function<void()> notify);

    // Releases the guard; a later start then becomes the first instance. Idempotent.
    void close() noexcept;

  private:
    struct State;
    std::unique_ptr<State> state_;
    bool primary_ = false;
    std::optional<ProcessId> first_process_;
};

}  // namespace korvalt::platform
