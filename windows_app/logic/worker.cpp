#include "windows_app/logic/worker.hpp"

#include <thread>

#include "platform/errors.hpp"

namespace korvalt::desktop {

void run_reporting(const std::function<void()>& job, unsigned reported,
                   const std::function<void(const std::string&)>& report) {
    auto family = [&](unsigned which, const std::exception& failure) {
        if (reported & which) report(failure.what());
    };
    try {
        job();
    } catch (const OsError& failure) {
        family(OS_ERRORS, failure);
    } catch (const RuntimeError& failure) {
        family(RUNTIME_ERRORS, failure);
    } catch (const ValueError& failure) {
        family(VALUE_ERRORS, failure);
    } catch (const ProcessError& failure) {
        family(PROCESS_ERRORS, failure);
    } catch (...) {
        // Not a failure the job expects: it ends here, on its own thread, rather than
        // taking the whole program down with it.
    }
}

void start_worker(std::function<void()> job) {
    std::thread(std::move(job)).detach();
}

}  // namespace korvalt::desktop
