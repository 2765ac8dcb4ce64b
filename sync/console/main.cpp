/*
 * Prepares the console and the Ctrl+C handler before anything else, then passes the arguments,
 * without the program name, to run.
 */
#include <string>
#include <vector>

#include "platform/console.hpp"
#include "platform/program.hpp"
#include "sync/console/console.hpp"

int main(int argc, char** argv) {
    korvalt::platform::prepare_console();
    korvalt::platform::install_interrupt_handler();
    std::vector<std::string> args = korvalt::platform::arguments(argc, argv);
    if (!args.empty()) args.erase(args.begin());
    return korvalt::run(args);
}
