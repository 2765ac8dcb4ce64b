#include <atomic>
#include <chrono>
#include <clocale>
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "service/command_line.hpp"
#include "service/reference_service.hpp"

namespace {

constexpr const char* PROGRAM = "korvalt-service";

std::atomic<bool> stop_requested{false};
static_assert(std::atomic<bool>::is_always_lock_free);

extern "C" void on_stop_signal(int) {
    stop_requested.store(true);
}

}  // namespace

int main(int argc, char** argv) {
    std::setlocale(LC_MESSAGES, "");
#ifdef SIGPIPE
    std::signal(SIGPIPE, SIG_IGN);  // a client that hangs up must not end the service
#endif
    std::signal(SIGINT, on_stop_signal);
    std::signal(SIGTERM, on_stop_signal);

    using namespace korvalt::service;
    CommandLine command;
    try {
        command = parse_command_line(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const UsageError& error) {
        std::cerr << USAGE << "\n" << PROGRAM << " : erreur : " << error.what() << std::endl;
        return 2;
    }
    if (command.help) {
        std::cout << USAGE << HELP << std::flush;
        return 0;
    }
    // Connections are kept for their clients' next requests as a real service keeps
    // them: the program asks every 20 seconds while it synchronises, every 3 while its
    // ranked window is open.
    command.options.keep_requests = 100;
    command.options.keep_seconds = 60;
    try {
        ReferenceService service(std::move(command.options));
        // Scripts read this line to learn where the service listens.
        std::cout << service.origin() << std::endl;
        // The handler only raises the flag; the server's own threads keep serving
        // until then.
        while (!stop_requested.load()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        // The service keeps nothing that outlives it: the process ends here, without
        // the wait for kept connections to reach their idle time that destroying the
        // service would bring.
        std::cout.flush();
        std::_Exit(0);
    } catch (const std::exception& error) {
        std::cerr << PROGRAM << " : erreur : " << error.what() << std::endl;
        return 1;
    }
}
