#include <atomic>

#include "platform/console.hpp"
#include "platform/windows.hpp"

namespace korvalt::platform {
namespace {
std::atomic<bool> interrupted{false};

BOOL WINAPI on_console_event(DWORD kind) {
    if (kind == CTRL_C_EVENT || kind == CTRL_BREAK_EVENT) {
        interrupted.store(true);
        return TRUE;
    }
    return FALSE;
}
}  // namespace

void install_interrupt_handler() {
    SetConsoleCtrlHandler(on_console_event, TRUE);
}

bool interrupt_requested() noexcept {
    return interrupted.load();
}

}  // namespace korvalt::platform
