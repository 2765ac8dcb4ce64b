// What the console command hands the engine: its pause, its page opener and its
// status callback. The desktop program passes its own.
#pragma once

#include <string>

namespace korvalt {

// A sleep that never asks to stop (Ctrl+C still ends it).
bool plain_sleep(double seconds);

// Prints the prompt and the pairing page's address, then opens the default browser;
// throws RuntimeError when it cannot.
void open_pairing(const std::string& portal);

// One flushed line on stdout, or on stderr for errors.
void console_status(const std::string& message, bool error = false);

}  // namespace korvalt
