#include "platform/attention.hpp"

#include "platform/windows.hpp"

namespace korvalt::platform {
namespace {

void flash(std::uintptr_t native_window, DWORD flags) noexcept {
    FLASHWINFO info{};
    info.cbSize = sizeof info;
    info.hwnd = reinterpret_cast<HWND>(native_window);
    info.dwFlags = flags;
    info.uCount = 0;     // no count: until stopped or, with FLASHW_TIMERNOFG, activated
    info.dwTimeout = 0;  // the caret's blink rate
    FlashWindowEx(&info);
}

}  // namespace

bool request_attention(std::uintptr_t native_window) noexcept {
    // Not a fixed number of flashes (the toolkit's alert stops after a few seconds):
    // a player in game looks at the taskbar only after the match.
    flash(native_window, FLASHW_TRAY | FLASHW_TIMERNOFG);
    MessageBeep(MB_ICONEXCLAMATION);
    return true;
}

void stop_attention(std::uintptr_t native_window) noexcept {
    flash(native_window, FLASHW_STOP);
}

}  // namespace korvalt::platform
