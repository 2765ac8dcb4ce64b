/*
 * Keeps a display server running as a child process for as long as the object lives. The
 * constructor blocks until the script prints its first line, which becomes the display's name, and
 * throws if none comes. The server logs into the object's own folder, where log_tail reads it.
 */
#include "tests/support/virtual_display.hpp"

#include <signal.h>

#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "tests/support/built_paths.hpp"

namespace korvalt::test {

VirtualDisplay::VirtualDisplay(int width, int height) {
    const auto script = std::filesystem::u8path(built::SOURCE_DIR) / "scripts" / "virtual-display";
    server_ = std::make_unique<Child>(std::vector<std::string>{
        script.string(), "--size", std::to_string(width) + "x" + std::to_string(height), "--log",
        (dir_ / "xvfb.log").string(), "--serve"});
    // The script waits up to 30 s for the server; its own failure ends it sooner.
    if (!server_->wait_for_output("\n", std::chrono::seconds(60))) {
        const ChildResult failed = server_->finish(std::chrono::seconds(5));
        throw std::runtime_error("no virtual display: " + failed.err);
    }
    name_ = server_->output().substr(0, server_->output().find('\n'));
}

VirtualDisplay::~VirtualDisplay() {
    server_->signal(SIGTERM);
    server_->finish(std::chrono::seconds(10));
}

std::string VirtualDisplay::log_tail(std::size_t lines) const {
    std::vector<std::string> kept;
    std::istringstream log(std::filesystem::exists(dir_ / "xvfb.log") ? read_file(dir_ / "xvfb.log")
                                                                      : std::string());
    for (std::string line; std::getline(log, line);) kept.push_back(line);
    std::ostringstream tail;
    // Of 100 lines with a limit of 40, output starts at index 60. The comparison comes first
    // because the unsigned subtraction would wrap round for a shorter log.
    for (std::size_t i = kept.size() > lines ? kept.size() - lines : 0; i < kept.size(); ++i)
        tail << kept[i] << '\n';
    return tail.str();
}

}  // namespace korvalt::test
