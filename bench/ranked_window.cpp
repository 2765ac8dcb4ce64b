// The ranked window with 10,000 players: a reply that changes the lobby, applied to
// an open window with its rebuild, the table's layout and its paint; and the same
// reply again, which a quiet poll brings when nothing changed. The figure is the
// user-interface thread's own CPU time: the request, the decoding and the reply check
// run on the worker, as in the program.
#include <benchmark/benchmark.h>
#include <QApplication>
#include <chrono>
#include <ctime>
#include <memory>
#include <thread>

#include "sync/json.hpp"
#include "windows_app/qt/dialogs.hpp"
#include "windows_app/qt/ranked_window.hpp"
#include "windows_app/qt/theme.hpp"

using namespace korvalt::desktop;
using korvalt::Json;

namespace {

Json lobby(int players, const std::string& tag) {
    Json reply = {{"session", nullptr},
                  {"character", {{"name", "Ébène"}, {"region", 3}, {"available", true}}},
                  {"players", Json::array()}};
    for (int i = 0; i < players; ++i)
        reply["players"].push_back({{"id", i + 1}, {"name", tag + " " + std::to_string(i)}});
    return reply;
}

struct OpenWindow {
    std::shared_ptr<Json> next = std::make_shared<Json>(lobby(0, "-"));
    RankedWindow* window;

    OpenWindow() {
        Environment env;
        env.dialogs = std::make_shared<ToolkitDialogs>();
        env.intervals.ranked_pump = std::chrono::hours(1);  // the benchmark applies replies
        env.intervals.ranked_poll = std::chrono::hours(1);
        window = new RankedWindow(
            nullptr, [next = next](const ranked::Request&) { return *next; }, env);
        window->show();
        apply(lobby(10000, "Joueur"));
    }
    ~OpenWindow() { delete window; }

    // One request and its reply, applied as the reply timer does, then the paint.
    // Returns the seconds of CPU time this thread spent; waiting for the worker costs
    // none.
    double apply(const Json& reply) {
        *next = reply;
        auto& controller = window->controller();
        const double start = thread_seconds();
        controller.run({}, true);
        for (;;) {
            controller.read_response();
            if (!controller.busy()) break;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        // Whatever the reply changed is laid out and painted.
        QApplication::processEvents();
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return thread_seconds() - start;
    }

    static double thread_seconds() {
        timespec now{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
        return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
    }
};

void BM_ReplyWith10000PlayersRebuilds(benchmark::State& state) {
    OpenWindow open;
    const Json replies[] = {lobby(10000, "Joueur"), lobby(10000, "Adversaire")};
    int turn = 0;
    for (auto _ : state) state.SetIterationTime(open.apply(replies[++turn % 2]));
}
BENCHMARK(BM_ReplyWith10000PlayersRebuilds)->Unit(benchmark::kMillisecond)->UseManualTime();

void BM_QuietPollWith10000PlayersChangesNothing(benchmark::State& state) {
    OpenWindow open;
    const Json same = lobby(10000, "Joueur");
    for (auto _ : state) state.SetIterationTime(open.apply(same));
}
BENCHMARK(BM_QuietPollWith10000PlayersChangesNothing)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    install_theme(application);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
