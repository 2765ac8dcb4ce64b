#include <atomic>
#include <cstdlib>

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
UINT console_output_page = 0;

// The code page belongs to the console window, which outlives the program.
void restore_output_page() {
    SetConsoleOutputCP(console_output_page);
}
}  // namespace

void prepare_console() {
    // Error texts from the system already come in the user's language.
    console_output_page = GetConsoleOutputCP();
    if (console_output_page != 0 && console_output_page != CP_UTF8 && SetConsoleOutputCP(CP_UTF8)) {
        std::atexit(restore_output_page);
    }
}

void install_interrupt_handler() {
    SetConsoleCtrlHandler(on_console_event, TRUE);
}

bool interrupt_requested() noexcept {
    return interrupted.load();
}

}  // namespace korvalt::platform
