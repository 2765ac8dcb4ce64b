// Drawing the player's eyes to a window that is not in front, for a challenge that
// waits for an answer while the player may be in a full-screen game, where Windows
// holds notification banners back.
#pragma once

#include <cstdint>

namespace korvalt::platform {

// Flashes the taskbar button of the top-level window `native_window` (its HWND) until
// the window comes to the front or stop_attention is called, and plays the system's
// alert sound. Returns false where the system offers no such thing (Linux): the caller
// then uses the toolkit's own alert.
bool request_attention(std::uintptr_t native_window) noexcept;

// Stops the flashing; the button keeps no highlight.
void stop_attention(std::uintptr_t native_window) noexcept;

}  // namespace korvalt::platform
