// How the desktop program runs blocking work: on a detached thread that never keeps
// the process alive, with the failures a job expects turned into one message.
#pragma once

#include <functional>
#include <string>

namespace korvalt::desktop {

// The failure families a job reports; any other failure ends the job without a word.
enum Failures : unsigned {
    OS_ERRORS = 1,  // network and HTTP status errors included
    RUNTIME_ERRORS = 2,
    VALUE_ERRORS = 4,
    PROCESS_ERRORS = 8,
};

// Runs `job` on this thread. A failure of a family in `reported` is handed to `report`
// as its message text; nothing escapes.
void run_reporting(const std::function<void()>& job, unsigned reported,
                   const std::function<void(const std::string&)>& report);

// Starts `job` on a detached thread: nothing waits for it, and the process may end
// while it is inside a request or a pause, so it must own everything it uses (copies,
// and shares of the queue and the stop signal). `job` must not throw.
void start_worker(std::function<void()> job);

}  // namespace korvalt::desktop
