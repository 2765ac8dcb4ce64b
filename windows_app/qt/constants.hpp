// Constants shared by the desktop program's units.
#pragma once

#include <filesystem>

#include "sync/build_config.hpp"

namespace korvalt::desktop {

// The service origin of this build.
inline constexpr const char* SERVER = build::SERVER;
// The program's version, as the update row shows it.
using build::VERSION;
// The desktop settings file's name in the data directory.
inline constexpr const char* CONFIG_NAME = "windows.json";
// File name of the logon shortcut.
inline constexpr const char* STARTUP_NAME = "Korvalt Sync.lnk";

// The "assets" folder beside the program.
std::filesystem::path assets_dir();

}  // namespace korvalt::desktop
