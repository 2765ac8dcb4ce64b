// Constants shared by the desktop program's units.
#pragma once

#include <filesystem>

#include "sync/build_config.hpp"

namespace korvalt::desktop {

// The service origin of this build.
inline constexpr const char* SERVER = build::SERVER;
// The program's version, as the update row shows it.
using build::VERSION;

// The "assets" folder beside the program.
std::filesystem::path assets_dir();

}  // namespace korvalt::desktop
