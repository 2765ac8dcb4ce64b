#include "platform/start_failure.hpp"

#include "platform/windows.hpp"

namespace korvalt::platform {

void show_start_failure(const std::string& message) noexcept {
    const std::wstring text = widen("Korvalt Sync n’a pas pu démarrer.\n\n" + message);
    // No owner window exists yet (or any more): the box comes to the front by itself.
    MessageBoxW(nullptr, text.c_str(), L"Korvalt Sync",
                MB_OK | MB_ICONERROR | MB_SETFOREGROUND | MB_TOPMOST);
}

}  // namespace korvalt::platform
