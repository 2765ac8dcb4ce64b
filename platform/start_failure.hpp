// Telling the user why the desktop program could not start.
#pragma once

#include <string>

namespace korvalt::platform {

// Shows `message` where the user of a windowed program sees it and waits until it has
// been read: a message box on Windows, where such a program has no console and its
// standard error stream goes nowhere. On Linux the standard error stream, which the
// caller writes, reaches the terminal or the session's log: nothing more is shown.
void show_start_failure(const std::string& message) noexcept;

}  // namespace korvalt::platform
