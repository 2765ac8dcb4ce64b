// Facts about the running program.
#pragma once

#include <filesystem>

namespace korvalt::platform {

// Absolute path of the running executable.
std::filesystem::path program_path();

// The folder that holds the running executable.
std::filesystem::path program_dir();

}  // namespace korvalt::platform
