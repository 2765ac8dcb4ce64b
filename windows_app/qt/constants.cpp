/*
 * Locates the assets from the program's own folder, not the working directory.
 */
#include "windows_app/qt/constants.hpp"

#include "platform/program.hpp"

namespace korvalt::desktop {

std::filesystem::path assets_dir() {
    return platform::program_dir() / "assets";
}

}  // namespace korvalt::desktop
