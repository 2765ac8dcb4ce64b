#include <clocale>
#include <csignal>
#include <string>
#include <vector>

#include "platform/console.hpp"
#include "sync/console/console.hpp"

int main(int argc, char** argv) {
    std::setlocale(LC_MESSAGES, "");  // the system's error texts in the user's language
#ifdef SIGPIPE
    std::signal(SIGPIPE, SIG_IGN);
#endif
    korvalt::platform::install_interrupt_handler();
    return korvalt::run(std::vector<std::string>(argv + 1, argv + argc));
}
