// Dies on purpose, as it is told: the crash reports' test program (never shipped).
//   korvalt_crash_probe FOLDER null|abort|exception|wait|exit
// "wait" says "prêt" and waits to be killed from outside; "exit" only installs the reports and
// ends.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "platform/crash_report.hpp"
#include "platform/program.hpp"

#ifndef _WIN32
#include <sys/resource.h>
#endif

namespace {

// A write through a null pointer that reaches the processor: the sanitizers of a test
// build would otherwise report it themselves and end the program their own way.
__attribute__((no_sanitize("address", "undefined"))) void write_nowhere() {
    volatile int* nowhere = nullptr;
    *nowhere = 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) return 2;
#ifndef _WIN32
    // No core file beside the tests.
    const rlimit none{0, 0};
    setrlimit(RLIMIT_CORE, &none);
#endif
    const auto args = korvalt::platform::arguments(argc, argv);
    korvalt::platform::install_crash_reports(std::filesystem::u8path(args[1]),
                                             "korvalt_crash_probe", "0.0.0-essai");
    const std::string mode = args[2];
    if (mode == "null") {
        write_nowhere();
    } else if (mode == "abort") {
        std::abort();
    } else if (mode == "exception") {
        throw std::runtime_error("échec voulu");
    } else if (mode == "wait") {
        std::fputs("prêt\n", stdout);
        std::fflush(stdout);
        std::this_thread::sleep_for(std::chrono::seconds(60));
    }
    return 0;
}
