#include <clocale>
#include <csignal>

#include <atomic>

#include "platform/console.hpp"

namespace korvalt::platform {
namespace {
std::atomic<bool> interrupted{false};
static_assert(std::atomic<bool>::is_always_lock_free);

extern "C" void on_interrupt(int) {
    interrupted.store(true);
}
}  // namespace

void prepare_console() {
    std::setlocale(LC_MESSAGES, "");
    std::signal(SIGPIPE, SIG_IGN);
}

void install_interrupt_handler() {
    struct sigaction action = {};
    action.sa_handler = on_interrupt;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
}

bool interrupt_requested() noexcept {
    return interrupted.load();
}

}  // namespace korvalt::platform
