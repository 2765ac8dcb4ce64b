// Starts the desktop's sync worker and a ranked window's request and, once TRIGGER
// exists (the test creates it when a request has reached the server), ends the
// process as the desktop program ends after its event loop: stop signal set, its own
// shares of the queues and the signal dropped, streams flushed, then _Exit without
// destructors or exit handlers.
//   quit_probe ORIGIN DATA_DIR WOW SAVE TRIGGER
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <thread>

#include "windows_app/core/ranked_worker.hpp"
#include "windows_app/core/sync_worker.hpp"
#include "windows_app/logic/ranked_controller.hpp"

int main(int argc, char** argv) {
    using namespace korvalt::desktop;
    if (argc != 6) {
        std::fprintf(stderr, "usage: quit_probe ORIGIN DATA_DIR WOW SAVE TRIGGER\n");
        return 2;
    }
    auto events = std::make_shared<EventQueue>();
    auto stop = std::make_shared<StopSignal>();
    start_sync_worker(SyncJob{argv[1], argv[2], argv[3], argv[4], false,
                              [](const std::string&) { return false; }, events, stop});
    auto replies = std::make_shared<EventQueue>();
    auto ranked = std::make_unique<ranked::RankedController>(
        ranked::worker_start(ranked::service_send(argv[1], "0123456789abcdef"), replies), replies);
    ranked->run();

    const std::filesystem::path trigger = argv[5];
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!std::filesystem::exists(trigger)) {
        if (std::chrono::steady_clock::now() > until) return 3;
        while (events->take()) {
        }
        ranked->read_response();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    stop->set();
    ranked.reset();
    replies.reset();
    events.reset();
    stop.reset();
    std::puts("quitting");
    std::fflush(nullptr);
    std::_Exit(0);
}
