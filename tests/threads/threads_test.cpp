// The program's threads at work together, as the ThreadSanitizer build checks them:
// many requests at once through the one shared client; the desktop's sync worker
// reporting through the event queue while the update workers check and download
// through the same client; a stop that arrives while the worker is inside a request;
// the ranked window's request worker beside the sync worker; and the end of the process
// while a worker is still inside one.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <any>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <latch>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "platform/errors.hpp"
#include "sync/crypto.hpp"
#include "sync/device_token.hpp"
#include "sync/paths.hpp"
#include "sync/ratings_cache.hpp"
#include "sync/request.hpp"
#include "tests/support/built_paths.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/loopback_server.hpp"
#include "tests/support/raw_server.hpp"
#include "tests/support/temp_dir.hpp"
#include "updates/download.hpp"
#include "updates/release_check.hpp"
#include "windows_app/core/ranked_worker.hpp"
#include "windows_app/core/sync_worker.hpp"
#include "windows_app/core/update_workers.hpp"
#include "windows_app/logic/ranked_controller.hpp"

namespace korvalt {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using desktop::Event;
using desktop::EventQueue;
using desktop::StopSignal;

constexpr auto DEADLINE = 30s;  // a failure deadline only; a pass takes far less
const char* const ROWS = R"([{"region": 3, "name": "Ab", "rating": 1500, "played": 4}])";
const std::string PACKAGE(300000, 'p');
const std::string PACKAGE_PATH = "/downloads/Korvalt-Sync-0.1.13-Windows-x64.msi";

Json release() {
    Json description = Json::object();
    description["version"] = "0.1.13";
    description["path"] = PACKAGE_PATH;
    description["sha256"] = sha256_hex(PACKAGE);
    description["size"] = PACKAGE.size();
    return description;
}

// A game folder with the addon's cache, a settled save, and a stored device token.
struct Player {
    test::TempDir dir;
    fs::path data_dir = dir / "Korvalt";
    fs::path wow = dir / "_forever_";
    fs::path save = wow / "WTF" / "Account" / "A" / "SavedVariables" / "Korvalt.lua";
    fs::path cache = wow / "Interface" / "AddOns" / "Korvalt" / "Online.lua";
    std::string token;

    explicit Player(const std::string& server) {
        test::write_file(save, "KorvaltDB = { duels = 4 }\n");
        fs::last_write_time(save, fs::file_time_type::clock::now() - 1h);
        test::write_file(cache, std::string(CACHE_HEADER) + "\n");
        token = *device_token(server, path_text(save), false, true, data_dir);
    }

    desktop::SyncJob job(const std::string& server, std::shared_ptr<EventQueue> events,
                         std::shared_ptr<StopSignal> stop) const {
        return desktop::SyncJob{server,
                                data_dir,
                                wow,
                                save,
                                false,
                                [](const std::string&) { return false; },
                                std::move(events),
                                std::move(stop)};
    }
};

void serve_rows(test::LoopbackServer& server) {
    server.get("/api/me", [](const httplib::Request&, httplib::Response& response) {
        response.set_content(std::string(R"({"ratings": )") + ROWS + "}", "application/json");
    });
}

// The user-interface thread's side: takes messages without waiting, as the pump does,
// until `enough` says so or the deadline passes.
template <class Enough>
std::vector<Event> pump_until(EventQueue& events, Enough enough) {
    std::vector<Event> taken;
    const auto until = std::chrono::steady_clock::now() + DEADLINE;
    while (!enough(taken) && std::chrono::steady_clock::now() < until) {
        while (auto event = events.take()) taken.push_back(std::move(*event));
        std::this_thread::sleep_for(5ms);
    }
    return taken;
}

bool has(const std::vector<Event>& events, const std::string& kind) {
    for (const auto& event : events) {
        if (event.kind == kind) return true;
    }
    return false;
}

std::vector<std::string> statuses(const std::vector<Event>& events) {
    std::vector<std::string> texts;
    for (const auto& event : events) {
        if (event.kind == "status")
            texts.push_back(std::any_cast<korvalt::desktop::SyncStatus>(event.payload).text);
    }
    return texts;
}

bool is_confirmation(const std::string& text) {
    static const std::regex CONFIRMED(
        R"(^\d\d:\d\d:\d\d · Sauvegarde confirmée par le serveur\.$)");
    return std::regex_match(text, CONFIRMED);
}

struct Answer {
    int status = 200;
    std::string body;
};
// What a request asked: its method, its target (path and query) and its body.
using Answerer = std::function<Answer(const std::string& method, const std::string& target,
                                      const std::string& body)>;

// An HTTP server of the test's own that answers one connection after the other with
// `answer`: all of it is our code, built with the sanitizer. (The HTTP library's
// server runs concurrent requests on a pool of threads whose own synchronisation
// ThreadSanitizer cannot see, being built without it.) The clients stay concurrent.
test::RawServer sequential_server(Answerer answer) {
    return test::RawServer([answer = std::move(answer)](int fd) {
        const std::string request = test::read_request(fd);
        const auto head_end = request.find("\r\n\r\n");
        if (head_end == std::string::npos) return;
        const auto first_space = request.find(' ');
        const auto second_space = request.find(' ', first_space + 1);
        const Answer reply = answer(request.substr(0, first_space),
                                    request.substr(first_space + 1, second_space - first_space - 1),
                                    request.substr(head_end + 4));
        test::send_all(fd, "HTTP/1.1 " + std::to_string(reply.status) +
                               " X\r\nContent-Length: " + std::to_string(reply.body.size()) +
                               "\r\nConnection: close\r\n\r\n" + reply.body);
    });
}

TEST(Threads, ManyRequestsAtOnceThroughTheSharedClient) {
    std::atomic<std::size_t> answered{0};
    auto server =
        sequential_server([&](const std::string&, const std::string& target, const std::string&) {
            ++answered;
            return Answer{200, Json{{"n", target.substr(target.find("n=") + 2)}}.dump()};
        });
    constexpr int THREADS = 8;
    constexpr int EACH = 5;
    std::latch start(THREADS);  // all of them reach OPENER() for the first time together
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
        threads.emplace_back([&, t] {
            start.arrive_and_wait();
            for (int i = 0; i < EACH; ++i) {
                const std::string n = std::to_string(t * 100 + i);
                try {
                    if (request(server.origin(), "/api/me?n=" + n) != Json{{"n", n}}) ++wrong;
                } catch (const std::exception&) {
                    ++wrong;
                }
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(answered.load(), std::size_t{THREADS * EACH});
}

// A server of the test's own (built with the sanitizer) that serves each connection on
// a thread of its own, request after request, as a server does for clients that keep
// their connections open. Stopping it ends the connections that clients still keep.
class KeepAliveServer {
  public:
    explicit KeepAliveServer(Answerer answer) : answer_(std::move(answer)) {
        listener_ = std::make_unique<test::RawServer>([this](int fd) {
            const int own = ::dup(fd);  // the listener closes its own when this returns
            std::lock_guard lock(mutex_);
            connections_.push_back(own);
            threads_.emplace_back([this, own] { serve(own); });
        });
    }
    ~KeepAliveServer() {
        listener_.reset();
        std::lock_guard lock(mutex_);
        for (int fd : connections_) ::shutdown(fd, SHUT_RDWR);
        for (auto& thread : threads_) thread.join();
        for (int fd : connections_) ::close(fd);
    }
    KeepAliveServer(const KeepAliveServer&) = delete;
    KeepAliveServer& operator=(const KeepAliveServer&) = delete;

    std::string origin() const { return listener_->origin(); }
    std::size_t connections() {
        std::lock_guard lock(mutex_);
        return connections_.size();
    }

  private:
    void serve(int fd) {
        for (;;) {
            const std::string request = test::read_request(fd);
            const auto head_end = request.find("\r\n\r\n");
            if (head_end == std::string::npos) return;
            const auto first_space = request.find(' ');
            const auto second_space = request.find(' ', first_space + 1);
            const Answer reply =
                answer_(request.substr(0, first_space),
                        request.substr(first_space + 1, second_space - first_space - 1),
                        request.substr(head_end + 4));
            test::send_all(fd, "HTTP/1.1 " + std::to_string(reply.status) +
                                   " X\r\nContent-Length: " + std::to_string(reply.body.size()) +
                                   "\r\n\r\n" + reply.body);
        }
    }

    Answerer answer_;
    std::mutex mutex_;
    std::vector<int> connections_;
    std::vector<std::thread> threads_;
    std::unique_ptr<test::RawServer> listener_;
};

// The shared client's connections are kept and taken up again by whichever thread asks
// next: never two exchanges on one connection at once, and every reply to its own
// request.
TEST(Threads, ManyThreadsTakeUpTheSharedClientsKeptConnections) {
    std::atomic<std::size_t> answered{0};
    KeepAliveServer server([&](const std::string&, const std::string& target, const std::string&) {
        ++answered;
        return Answer{200, Json{{"n", target.substr(target.find("n=") + 2)}}.dump()};
    });
    constexpr int THREADS = 4;
    constexpr int EACH = 10;
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < EACH; ++i) {
                const std::string n = std::to_string(t * 100 + i);
                try {
                    const auto data =
                        i % 2 == 0 ? std::optional<std::string_view>("a=1") : std::nullopt;
                    // POSTs the service may get twice (as the save upload is) share the
                    // kept connections with the GETs; the others never take one.
                    if (request(server.origin(), "/api/me?n=" + n, "tok", data, {},
                                Post::repeatable) != Json{{"n", n}})
                        ++wrong;
                } catch (const std::exception&) {
                    ++wrong;
                }
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(answered.load(), std::size_t{THREADS * EACH});
    // No more connections than exchanges ever ran at once.
    EXPECT_LE(server.connections(), std::size_t{THREADS});
}

TEST(Threads, TheSyncWorkerAndTheUpdateWorkersReportThroughOneQueue) {
    std::atomic<std::size_t> uploads{0};
    auto server = sequential_server(
        [&](const std::string& method, const std::string& target, const std::string&) {
            if (method == "POST" && target == "/api/sync") ++uploads;
            if (target == "/api/sync" || target == "/api/me") {
                return Answer{200, std::string(R"({"ratings": )") + ROWS + "}"};
            }
            if (target == "/api/updates/windows") return Answer{200, release().dump()};
            if (target == PACKAGE_PATH) return Answer{200, PACKAGE};
            return Answer{404, ""};
        });
    const Player player(server.origin());
    auto events = std::make_shared<EventQueue>();
    auto stop = std::make_shared<StopSignal>();

    desktop::start_sync_worker(player.job(server.origin(), events, stop));
    // The desktop's update workers, with the same queue.
    desktop::start_check_worker(updates::UpdateSite{server.origin()}, events);
    updates::StagingOptions staging;
    staging.site.origin = server.origin();
    staging.data_dir = player.data_dir;
    staging.program = player.save;  // any file stands in for the program here
    desktop::start_download_worker(release(), staging, events);

    auto taken = pump_until(*events, [](const std::vector<Event>& so_far) {
        return statuses(so_far).size() >= 2 &&
               (has(so_far, "update-check") || has(so_far, "update-error")) &&
               (has(so_far, "update-ready") || has(so_far, "update-error"));
    });
    stop->set();
    const auto rest = pump_until(*events, [](const auto& so_far) { return has(so_far, "done"); });
    taken.insert(taken.end(), rest.begin(), rest.end());

    const auto texts = statuses(taken);
    ASSERT_GE(texts.size(), 2u);
    EXPECT_EQ(texts[0], desktop::ACTIVE_TEXT);
    EXPECT_TRUE(is_confirmation(texts[1])) << texts[1];
    ASSERT_FALSE(taken.empty());
    EXPECT_EQ(taken.back().kind, "done");  // the worker's last word
    for (const auto& event : taken) {
        if (event.kind == "update-check") {
            const auto* found = std::any_cast<desktop::CheckOutcome>(&event.payload);
            ASSERT_NE(found, nullptr);
            ASSERT_FALSE(found->failed);
            ASSERT_TRUE(found->release.has_value());
            EXPECT_EQ((*found->release)["version"], "0.1.13");
        } else if (event.kind == "update-error") {
            ADD_FAILURE() << std::any_cast<std::string>(event.payload);
        } else if (event.kind == "update-ready") {
            const auto folder = std::any_cast<fs::path>(event.payload);
            EXPECT_EQ(test::read_file(folder / "Korvalt-Sync-0.1.13-Windows-x64.msi"), PACKAGE);
        }
    }
    EXPECT_EQ(test::read_file(player.cache), cache_text(decode_json(ROWS)));
    EXPECT_EQ(uploads.load(), 1u);
}

TEST(Threads, TheRankedWorkerRunsBesideTheSyncWorker) {
    std::atomic<int> lobby{0};
    std::atomic<std::size_t> uploads{0};
    auto server = sequential_server(
        [&](const std::string& method, const std::string& target, const std::string& body) {
            if (target == "/api/ranked/session") {
                // A new player each time, so that every reply changes the lobby.
                const int id = ++lobby;
                return Answer{200, R"({"session": null, "players": [{"id": )" + std::to_string(id) +
                                       R"(, "name": ")" + body + "\"}]}"};
            }
            if (method == "POST" && target == "/api/sync") ++uploads;
            return Answer{200, std::string(R"({"ratings": )") + ROWS + "}"};
        });
    const Player player(server.origin());
    auto events = std::make_shared<EventQueue>();
    auto stop = std::make_shared<StopSignal>();
    desktop::start_sync_worker(player.job(server.origin(), events, stop));

    // This thread is the ranked window's: it starts requests and applies the replies.
    auto replies = std::make_shared<EventQueue>();
    desktop::ranked::RankedController controller(
        desktop::ranked::worker_start(desktop::ranked::service_send(server.origin(), player.token),
                                      replies),
        replies);
    int renders = 0;
    controller.set_view({[&] { ++renders; }, [] {}});
    std::vector<Event> taken;
    const auto until = std::chrono::steady_clock::now() + DEADLINE;
    while ((renders < 20 || statuses(taken).size() < 2) &&
           std::chrono::steady_clock::now() < until) {
        controller.away();  // waits while a request is under way
        controller.poll();  // dropped while one is
        controller.read_response();
        while (auto event = events->take()) taken.push_back(std::move(*event));
        std::this_thread::sleep_for(1ms);
    }
    stop->set();
    const auto rest = pump_until(*events, [](const auto& so_far) { return has(so_far, "done"); });
    taken.insert(taken.end(), rest.begin(), rest.end());

    EXPECT_GE(renders, 20);
    ASSERT_EQ(controller.players().size(), 1u);
    EXPECT_EQ(controller.players()[0]["name"], "action=away");
    const auto texts = statuses(taken);
    ASSERT_GE(texts.size(), 2u);
    EXPECT_EQ(texts[0], desktop::ACTIVE_TEXT);
    EXPECT_TRUE(is_confirmation(texts[1])) << texts[1];
    EXPECT_EQ(taken.back().kind, "done");
    EXPECT_EQ(uploads.load(), 1u);
}

// An upload that the server holds until the test lets it answer.
class HeldUpload {
  public:
    explicit HeldUpload(test::LoopbackServer& server) {
        server.post("/api/sync", [this](const httplib::Request&, httplib::Response& response) {
            std::unique_lock lock(mutex_);
            arrived_ = true;
            changed_.notify_all();
            changed_.wait_for(lock, DEADLINE, [this] { return released_; });
            response.set_content(std::string(R"({"ratings": )") + ROWS + "}", "application/json");
        });
    }
    ~HeldUpload() { release(); }
    bool wait_arrived() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, DEADLINE, [this] { return arrived_; });
    }
    void release() {
        std::lock_guard lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool arrived_ = false;
    bool released_ = false;
};

TEST(Threads, AStopWhileTheWorkerIsInsideARequestTakesEffectAfterItsReply) {
    test::LoopbackServer server;
    serve_rows(server);
    HeldUpload upload(server);
    const Player player(server.origin());
    auto events = std::make_shared<EventQueue>();
    auto stop = std::make_shared<StopSignal>();
    desktop::start_sync_worker(player.job(server.origin(), events, stop));

    ASSERT_TRUE(upload.wait_arrived());
    stop->set();
    // The request is not interrupted: no "done" while the server holds the reply.
    auto taken = pump_until(*events, [](const auto& so_far) { return !so_far.empty(); });
    std::this_thread::sleep_for(100ms);
    while (auto event = events->take()) taken.push_back(std::move(*event));
    EXPECT_FALSE(has(taken, "done"));

    upload.release();
    const auto rest = pump_until(*events, [](const auto& so_far) { return has(so_far, "done"); });
    taken.insert(taken.end(), rest.begin(), rest.end());
    const auto texts = statuses(taken);
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_TRUE(is_confirmation(texts[1])) << texts[1];  // the reply was taken in full
    EXPECT_EQ(taken.back().kind, "done");
    EXPECT_EQ(server.count("/api/sync"), 1u);
    EXPECT_EQ(server.count("/api/me"), 0u);  // the stop came before a second cycle
}

TEST(Threads, TheProcessEndsWhileTheWorkerIsInsideARequest) {
    for (const bool reply_at_quit : {false, true}) {
        SCOPED_TRACE(reply_at_quit ? "the reply arrives as the process ends"
                                   : "the reply never comes");
        // Everything the server's thread uses outlives the server.
        test::TempDir scratch;
        const fs::path trigger = scratch / "quit";
        std::mutex mutex;
        std::condition_variable released_changed;
        bool released = false;
        // The probe is another process: a handler added to a running HTTP server could
        // not be known to its threads, so the server gets its one function at birth.
        // The sync worker's requests and the ranked window's refresh, started at once,
        // are served one after the other: the end comes while the first is held or
        // answered and the other waits for its turn.
        test::RawServer server([&](int fd) {
            const bool ranked =
                test::read_request(fd).find("/api/ranked/session") != std::string::npos;
            test::write_file(trigger, "");
            if (!reply_at_quit) {
                std::unique_lock lock(mutex);
                released_changed.wait_for(lock, DEADLINE, [&] { return released; });
            }
            const std::string body = ranked ? std::string(R"({"session": null})")
                                            : std::string(R"({"ratings": )") + ROWS + "}";
            test::send_all(fd,
                           "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                               std::to_string(body.size()) + "\r\n\r\n" + body);
        });
        const Player player(server.origin());

        const auto result =
            test::run_child({test::built::QUIT_PROBE_EXE, server.origin(), player.data_dir.string(),
                             player.wow.string(), player.save.string(), trigger.string()},
                            {}, DEADLINE);
        {
            std::lock_guard lock(mutex);
            released = true;
            released_changed.notify_all();
        }
        EXPECT_FALSE(result.timed_out);
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.out, "quitting\n");
        // No sanitizer had anything to say about the end.
        EXPECT_EQ(result.err.find("Sanitizer"), std::string::npos) << result.err;
        EXPECT_EQ(result.err.find("runtime error"), std::string::npos) << result.err;
        // Whatever moment the end took the worker at, the cache is one text or the other.
        const std::string cache = test::read_file(player.cache);
        EXPECT_TRUE(cache == std::string(CACHE_HEADER) + "\n" ||
                    cache == cache_text(decode_json(ROWS)))
            << cache;
    }
}

}  // namespace
}  // namespace korvalt
