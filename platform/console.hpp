// The console interrupt (Ctrl+C) for the console command.
#pragma once

namespace korvalt::platform {

// Makes the console speak the program's language: the system's error texts in the
// user's language, and (on Windows) UTF-8 output, so French text reaches the console
// as written. A closed pipe on the other end is an error to report, not a signal.
void prepare_console();

// From now on Ctrl+C only raises a flag; the blocking points of the engine notice it.
void install_interrupt_handler();

// Whether Ctrl+C has been pressed since the handler was installed.
bool interrupt_requested() noexcept;

// Throws Interrupted when Ctrl+C has been pressed.
void throw_if_interrupted();

// Sleeps `seconds`, waking early to throw Interrupted when Ctrl+C is pressed.
void interruptible_sleep(double seconds);

}  // namespace korvalt::platform
