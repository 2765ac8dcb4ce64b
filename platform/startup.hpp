// Where the logon shortcut lives: the file whose presence makes the program start
// hidden when the user signs in.
#pragma once

#include <filesystem>

namespace korvalt::platform {

// The shortcut's path, whether or not it exists. Windows: "Korvalt Sync.lnk" in the
// folder named by the user's "Startup" shell folder value (environment references
// expanded), else in the Startup folder under APPDATA. Linux: the XDG autostart entry
// "Korvalt Sync.desktop" in $XDG_CONFIG_HOME/autostart, else ~/.config/autostart.
// Throws OsError when no such folder can be named (Windows without the registry value
// and without APPDATA).
std::filesystem::path startup_shortcut();

}  // namespace korvalt::platform
