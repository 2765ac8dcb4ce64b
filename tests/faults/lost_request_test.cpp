// A request lost after the server read it (the server, or a box on the way, dropped the
// connection without a reply): each request the program sends, against a server that
// answers the first request of a kept connection and then reads every request and
// closes. Only a request that the service may get twice is sent again; the others are
// lost once and reported as failures, never carried out twice.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>

#include "platform/errors.hpp"
#include "sync/pairing.hpp"
#include "sync/sync_loop.hpp"
#include "tests/support/raw_server.hpp"
#include "tests/support/temp_dir.hpp"
#include "windows_app/core/ranked_worker.hpp"
#include "windows_app/logic/ranked_protocol.hpp"

namespace korvalt {
namespace {

using namespace std::chrono_literals;

// Counts the requests of each "METHOD /path" line; answers only the first request of
// the first connection (the exchange that leaves a kept connection behind).
class ClosingServer {
  public:
    ClosingServer()
        : server_(
              [this](int fd) {
                  const int index = connections_++;
                  for (int on_this = 0;; ++on_this) {
                      const std::string request = test::read_request(fd);
                      if (request.empty()) return;
                      const std::string line = request.substr(0, request.find(" HTTP/1.1"));
                      {
                          std::lock_guard lock(mutex_);
                          ++seen_[line.substr(0, line.find('?'))];
                      }
                      if (index > 0 || on_this > 0) return;  // read, and closed without a word
                      test::send_all(fd,
                                     "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
                                     "Content-Length: 16\r\n\r\n{\"ratings\": [ ]}");
                  }
              },
              0, test::Serving::side_by_side) {}

    std::string origin() const { return server_.origin(); }
    int count(const std::string& line) const {
        std::lock_guard lock(mutex_);
        const auto found = seen_.find(line);
        return found == seen_.end() ? 0 : found->second;
    }

  private:
    mutable std::mutex mutex_;
    std::map<std::string, int> seen_;
    std::atomic<int> connections_ = 0;
    test::RawServer server_;  // last: its threads stop before the rest goes
};

TEST(LostRequest, OnlyWhatTheServiceMayGetTwiceIsSentAgain) {
    test::TempDir dir;
    const auto save = dir / "Korvalt.lua";
    test::write_file(save, "KorvaltDB = { duels = 12 }\n");
    test::write_file(dir / "Online.lua", "");
    const auto never = [](double) { return false; };
    const auto later = [] { return std::chrono::steady_clock::now(); };
    const auto ranked = [](desktop::ranked::Fields fields) {
        return [fields](const std::string& origin, const ServiceChannel& channel) {
            const auto send = desktop::ranked::service_send(
                origin, "jeton", desktop::ranked::RANKED_LIMITS, channel.opener);
            send(desktop::ranked::make_request({}, false, fields));
        };
    };
    struct Case {
        const char* what;
        std::string line;  // the request as the server counts it
        std::function<void(const std::string& origin, const ServiceChannel& channel)> send;
        int sent;
    };
    const Case cases[] = {
        {"save upload", "POST /api/sync",
         [&](const std::string& origin, const ServiceChannel& channel) {
             sync_loop(
                 origin, "jeton", save, dir / "Online.lua", true, never,
                 [](const std::string&, bool) {},
                 [] { return std::int64_t{4102444800} * 1000000000; }, channel);
         },
         2},
        {"pairing start", "POST /api/pair/start",
         [&](const std::string& origin, const ServiceChannel& channel) {
             associate(
                 origin, "jeton", [](const std::string&) {}, never, later, channel);
         },
         1},
        {"ranked refresh", "GET /api/ranked/session", ranked({}), 2},
        {"ranked available", "POST /api/ranked/session",
         ranked({{"action", "available"}, {"name", "Ébène"}, {"region", "3"}}), 2},
        {"ranked away", "POST /api/ranked/session", ranked({{"action", "away"}}), 2},
        {"ranked challenge", "POST /api/ranked/session",
         ranked({{"action", "challenge"}, {"player", "42"}}), 1},
        {"ranked create", "POST /api/ranked/session",
         ranked({{"action", "create"}, {"name", "Ébène"}, {"opponent", "Zed"}, {"region", "3"}}),
         1},
        {"ranked accept", "POST /api/ranked/session",
         ranked({{"action", "accept"}, {"code", "ABCD"}}), 1},
        {"ranked close", "POST /api/ranked/session",
         ranked({{"action", "close"}, {"code", "ABCD"}}), 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ClosingServer server;
        // After the server: it goes first, closing its connections.
        const Opener client;
        ServiceChannel channel;
        channel.opener = &client;
        channel.timeout = 5s;
        // The exchange that leaves a kept connection to the origin.
        ASSERT_EQ(request(server.origin(), "/api/me", "jeton", std::nullopt, channel),
                  Json::parse(R"({"ratings": []})"));
        EXPECT_THROW(c.send(server.origin(), channel), NetworkError);
        EXPECT_EQ(server.count(c.line), c.sent);
    }
}

}  // namespace
}  // namespace korvalt
