// Facts about the running program.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace korvalt::platform {

// Absolute path of the running executable.
std::filesystem::path program_path();

// The folder that holds the running executable.
std::filesystem::path program_dir();

// Whether the packaged program installs its own updates: on Windows through the
// Windows Installer; elsewhere the system's package manager does, and the program only
// shows where to download a release.
bool installs_own_updates();

// The command line's arguments, the program's name first, as UTF-8 text. On Windows
// they are read from the wide command line, since `argv` holds them in the ANSI code
// page, where a name outside it (a user folder in another script) is lost; elsewhere
// they are `argv` as given.
std::vector<std::string> arguments(int argc, char** argv);

}  // namespace korvalt::platform
