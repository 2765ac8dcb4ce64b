// What the journal and the diagnostics report say of the system the program runs on.
#pragma once

#include <string>

namespace korvalt::platform {

// The system's name and version: "Windows 10.0.19045" (its real version, whatever the
// program's manifest says), "Linux 6.1.0-26-amd64 · Debian GNU/Linux 12 (bookworm)".
std::string system_description();
// The processor architecture the system runs: "x86_64", "arm64".
std::string architecture();
// Whether the program runs with administrator rights: an elevated token on Windows,
// the root user elsewhere.
bool elevated();
// How the user's home folder is written in texts meant to be shared: "%USERPROFILE%"
// on Windows, "~" elsewhere.
std::string home_placeholder();

}  // namespace korvalt::platform
