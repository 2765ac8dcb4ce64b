/*
 * Takes the program's path from the /proc/self/exe link and its arguments from argv unchanged; a
 * link that cannot be read gives an empty path and folder.
 */
#include "platform/program.hpp"

namespace korvalt::platform {

std::filesystem::path program_path() {
    std::error_code error;
    auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::filesystem::path() : path;
}

std::filesystem::path program_dir() {
    return program_path().parent_path();
}

std::vector<std::string> arguments(int argc, char** argv) {
    return std::vector<std::string>(argv, argv + argc);
}

bool installs_own_updates() {
    return false;
}

}  // namespace korvalt::platform
