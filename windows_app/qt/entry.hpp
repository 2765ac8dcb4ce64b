// The desktop program's entry: reads the command line and runs updater mode, the
// smoke test or the desktop program.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/process.hpp"
#include "windows_app/qt/environment.hpp"

namespace korvalt::desktop {

struct CommandLine {
    enum class Mode { update, smoke_test, desktop };
    Mode mode = Mode::desktop;
    std::string staging;                          // updater mode: the staging folder
    std::vector<platform::ProcessTag> processes;  // updater mode: old program, its parent
    bool background = false;                      // desktop program: start hidden
};

// `args` starts with the program name. Throws ValueError for updater mode with a
// process that is not written as updates::parse_process_argument reads it.
CommandLine parse_command_line(const std::vector<std::string>& args);

// The whole program: returns the process's exit status, except the desktop program,
// which ends the process itself once its event loop has returned: its workers are
// never waited for, so nothing they might still use (the HTTPS client, the TLS
// library, the engine's constants) may be torn down under them by the usual exit.
// `environment` gives the desktop controller its outside world.
int main_entry(int argc, char** argv,
               const std::function<Environment()>& environment = &Environment::production);

}  // namespace korvalt::desktop
