// Pairing check, pairing and the console page opener, against a scripted service on
// 127.0.0.1 and a stand-in browser.
#include "sync/pairing.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/errors.hpp"
#include "sync/console/callbacks.hpp"
#include "tests/support/loopback_server.hpp"
#include "tests/support/temp_dir.hpp"

namespace korvalt {
namespace {

using namespace std::chrono_literals;
using test::LoopbackServer;

const std::string TOKEN = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
// SHA-256 of TOKEN's 64 ASCII bytes, worked out apart.
const std::string DIGEST = "a8ae6e6ee929abea3afcfc5258c8ccd6f85273e0d4626d26c7279f3250f77c8e";

struct Reply {
    int status;
    std::string body;
};

// A service whose /api/pair/start and /api/me answer from a script. /api/me repeats
// its last scripted reply once the script runs out.
class Service {
  public:
    Service() {
        server.post("/api/pair/start",
                    [this](const httplib::Request&, httplib::Response& response) {
                        std::lock_guard lock(mutex_);
                        answer(start_, response);
                    });
        server.get("/api/me", [this](const httplib::Request&, httplib::Response& response) {
            std::lock_guard lock(mutex_);
            if (on_me) on_me();
            answer(me_.size() > 1 ? pop(me_) : me_.front(), response);
        });
    }
    void start_with(Reply reply) {
        std::lock_guard lock(mutex_);
        start_ = std::move(reply);
    }
    void pairing_page(const std::string& address) {
        start_with({200, Json{{"url", address}, {"expires", 600}}.dump()});
    }
    void me(std::vector<Reply> replies) {
        std::lock_guard lock(mutex_);
        me_.assign(replies.begin(), replies.end());
    }
    std::string origin() const { return server.origin(); }
    std::size_t me_requests() const { return server.count("/api/me"); }

    LoopbackServer server;
    std::function<void()> on_me;  // runs on the server thread at each /api/me

  private:
    static Reply pop(std::deque<Reply>& queue) {
        Reply front = queue.front();
        queue.pop_front();
        return front;
    }
    static void answer(const Reply& reply, httplib::Response& response) {
        response.status = reply.status;
        response.set_content(reply.body, "application/json");
    }
    std::mutex mutex_;
    Reply start_{200, "{}"};
    std::deque<Reply> me_{{401, "{}"}};
};

// A page opener and a pause callback that record their calls, and a monotonic clock
// that only they move.
struct Recorder {
    std::vector<std::string> opened;
    std::vector<double> pauses;
    std::atomic<std::int64_t> seconds{1000};
    std::chrono::seconds open_takes{0};
    std::chrono::seconds pause_takes{0};
    bool stop_at_first_pause = false;

    PageOpener opener() {
        return [this](const std::string& address) {
            opened.push_back(address);
            seconds += open_takes.count();
        };
    }
    Pause pause() {
        return [this](double wait) {
            pauses.push_back(wait);
            seconds += pause_takes.count();
            return stop_at_first_pause;
        };
    }
    MonotonicClock clock() {
        return [this] {
            return std::chrono::steady_clock::time_point(std::chrono::seconds(seconds.load()));
        };
    }
};

std::optional<Json> pair(Service& service, Recorder& recorder,
                         std::optional<std::string> server = std::nullopt) {
    return associate(server.value_or(service.origin()), TOKEN, recorder.opener(), recorder.pause(),
                     recorder.clock());
}

TEST(Linked, NoTokenMeansNotPairedWithoutAsking) {
    Service service;
    EXPECT_FALSE(linked(service.origin(), std::nullopt));
    EXPECT_FALSE(linked(service.origin(), std::string()));
    EXPECT_TRUE(service.server.requests().empty());
}

TEST(Linked, AsksTheServiceWithTheToken) {
    Service service;
    for (const Reply& reply :
         {Reply{200, R"({"ratings":[]})"}, Reply{200, "[]"}, Reply{201, "false"}}) {
        service.me({reply});
        EXPECT_TRUE(linked(service.origin(), TOKEN)) << reply.body;
    }
    service.me({{401, R"({"error":"unknown"})"}});
    EXPECT_FALSE(linked(service.origin(), TOKEN));

    for (const int status : {403, 500, 302}) {
        service.me({{status, "{}"}});
        try {
            linked(service.origin(), TOKEN);
            ADD_FAILURE() << status << " passed";
        } catch (const HttpStatusError& error) {
            EXPECT_EQ(error.status(), status);
        }
    }
    service.me({{200, "not json"}});
    EXPECT_THROW(linked(service.origin(), TOKEN), ValueError);

    for (const auto& request : service.server.requests()) {
        EXPECT_EQ(request.method, "GET");
        EXPECT_EQ(request.header("Authorization"), "Bearer " + TOKEN);
    }
}

TEST(Associate, PostsTheDigestOpensThePageAndReturnsTheReplyOncePaired) {
    Service service;
    const std::string page = service.origin() + "/pair?code=AbC123";
    service.pairing_page(page);
    service.me({{200, R"({"ratings":[{"region":1}],"user":"x"})"}});
    Recorder recorder;

    EXPECT_EQ(pair(service, recorder), Json::parse(R"({"ratings":[{"region":1}],"user":"x"})"));
    EXPECT_EQ(recorder.opened, std::vector<std::string>{page});
    EXPECT_TRUE(recorder.pauses.empty());  // the first check follows the opening at once

    const auto seen = service.server.requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].method, "POST");
    EXPECT_EQ(seen[0].path, "/api/pair/start");
    EXPECT_EQ(seen[0].body, DIGEST);
    EXPECT_EQ(seen[0].header("Content-Type"), "application/octet-stream");
    EXPECT_FALSE(seen[0].has_header("Authorization"));
    EXPECT_EQ(seen[1].method, "GET");
    EXPECT_EQ(seen[1].path, "/api/me");
    EXPECT_EQ(seen[1].header("Authorization"), "Bearer " + TOKEN);
}

TEST(Associate, RefusesAPageAddressOutsideTheOriginAndOpensNothing) {
    Service service;
    const std::string origin = service.origin();  // "http://127.0.0.1:PORT"
    std::string upper = origin;
    upper.replace(0, 4, "HTTP");
    struct Case {
        std::string server;  // as passed to associate
        std::string reply;   // body of /api/pair/start
    };
    const auto url = [](const std::string& address) { return Json{{"url", address}}.dump(); };
    const Case cases[] = {
        {origin, url("http://127.0.0.1:1/pair?code=x")},
        {origin, url(origin + ".evil.example/pair?code=x")},
        {origin, url(origin + "/pairing?code=x")},
        {origin, url(origin + "/pair?cod=x")},
        {origin, url(origin + "/PAIR?code=x")},
        {origin, url(" " + origin + "/pair?code=x")},
        {upper, url(origin + "/pair?code=x")},  // the comparison is by exact text
        {origin, R"({"url":42})"},
        {origin, R"({"url":null})"},
        {origin, R"({"url":["x"]})"},
        {origin, R"({"URL":")" + origin + R"(/pair?code=x"})"},
        {origin, "{}"},
        {origin, "[\"" + origin + "/pair?code=x\"]"},
        {origin, "\"" + origin + "/pair?code=x\""},
        {origin, "null"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.server + " " + c.reply);
        service.start_with({200, c.reply});
        Recorder recorder;
        try {
            pair(service, recorder, c.server);
            ADD_FAILURE() << "accepted";
        } catch (const ValueError& error) {
            EXPECT_STREQ(error.what(), "Adresse d’association invalide.");
        }
        EXPECT_TRUE(recorder.opened.empty());
        EXPECT_TRUE(recorder.pauses.empty());
    }
    EXPECT_EQ(service.me_requests(), 0u);
    EXPECT_EQ(service.server.count("/api/pair/start"), std::size(cases));
}

TEST(Associate, KeepsPollingThrough401AndPausesThreeSecondsBetweenChecks) {
    Service service;
    service.pairing_page(service.origin() + "/pair?code=1");
    service.me({{401, "{}"}, {401, R"({"error":"pending"})"}, {200, R"({"ratings":[]})"}});
    Recorder recorder;
    recorder.pause_takes = 3s;

    EXPECT_EQ(pair(service, recorder), Json::parse(R"({"ratings":[]})"));
    EXPECT_EQ(recorder.pauses, (std::vector<double>{3, 3}));
    EXPECT_EQ(service.me_requests(), 3u);
}

TEST(Associate, AStopAtThePauseEndsWithAbsent) {
    Service service;
    service.pairing_page(service.origin() + "/pair?code=1");
    service.me({{401, "{}"}});
    Recorder recorder;
    recorder.stop_at_first_pause = true;

    EXPECT_EQ(pair(service, recorder), std::nullopt);
    EXPECT_EQ(recorder.pauses, std::vector<double>{3});
    EXPECT_EQ(service.me_requests(), 1u);
}

TEST(Associate, AnyOtherFailureEndsThePairing) {
    struct Case {
        std::vector<Reply> me;
        int status;  // 0: a value error
    };
    const Case cases[] = {
        {{{403, R"({"error":"banned"})"}}, 403},
        {{{401, "{}"}, {500, "oops"}}, 500},
        {{{401, "{}"}, {302, ""}}, 302},
        {{{401, "{}"}, {401, "{}"}, {200, "<html>"}}, 0},
    };
    for (const auto& c : cases) {
        Service service;
        service.pairing_page(service.origin() + "/pair?code=1");
        service.me(c.me);
        Recorder recorder;
        try {
            pair(service, recorder);
            ADD_FAILURE() << "no failure";
        } catch (const HttpStatusError& error) {
            EXPECT_EQ(error.status(), c.status);
            EXPECT_EQ(error.body(), c.me.back().body);
        } catch (const ValueError&) {
            EXPECT_EQ(c.status, 0);
        }
        EXPECT_EQ(service.me_requests(), c.me.size());
        EXPECT_EQ(recorder.pauses.size(), c.me.size() - 1);
    }
}

TEST(Associate, AFailingStartOrPageOpenerEndsThePairing) {
    Service service;
    service.start_with({500, "down"});
    Recorder recorder;
    try {
        pair(service, recorder);
        ADD_FAILURE() << "no failure";
    } catch (const HttpStatusError& error) {
        EXPECT_EQ(error.status(), 500);
    }
    EXPECT_TRUE(recorder.opened.empty());

    service.pairing_page(service.origin() + "/pair?code=1");
    struct BrowserGone : std::runtime_error {
        using std::runtime_error::runtime_error;
    };
    const auto failing = [](const std::string&) { throw BrowserGone("pas de navigateur"); };
    EXPECT_THROW(associate(service.origin(), TOKEN, failing, recorder.pause(), recorder.clock()),
                 BrowserGone);
    EXPECT_EQ(service.me_requests(), 0u);
}

TEST(Associate, ExpiresAfter590SecondsCountedFromTheOpenedPage) {
    struct Case {
        std::chrono::seconds open_takes;
        std::chrono::seconds pause_takes;
        std::size_t requests;
    };
    const Case cases[] = {
        {0s, 200s, 3},  // 0, 200, 400; at 600 it is over
        {0s, 295s, 2},  // 0, 295; at 590 exactly the time is up
        {0s, 600s, 1},
        {10000s, 295s, 2},  // a slow browser start does not eat into the time
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.open_takes.count() << "s to open, "
                                        << c.pause_takes.count() << "s a pause");
        Service service;
        service.pairing_page(service.origin() + "/pair?code=1");
        service.me({{401, "{}"}});
        Recorder recorder;
        recorder.open_takes = c.open_takes;
        recorder.pause_takes = c.pause_takes;
        const std::int64_t opened_at = recorder.seconds + c.open_takes.count();
        std::vector<std::int64_t> asked_at;
        service.on_me = [&] { asked_at.push_back(recorder.seconds.load()); };

        try {
            pair(service, recorder);
            ADD_FAILURE() << "no expiry";
        } catch (const RuntimeError& error) {
            EXPECT_STREQ(error.what(), "L’association a expiré. Recommencez la connexion.");
        }
        EXPECT_EQ(service.me_requests(), c.requests);
        EXPECT_EQ(recorder.pauses.size(), c.requests);
        for (const auto at : asked_at) EXPECT_LT(at, opened_at + 590);
    }
}

class OpenPairing : public ::testing::Test {
  protected:
    // A stand-in browser that writes its arguments, one a line, beside itself.
    std::string stand_in(const std::string& name, int exit_status) {
        const auto path = dir_ / name;
        test::write_file(path, "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$0.args\"\nexit " +
                                   std::to_string(exit_status) + "\n");
        ::chmod(path.c_str(), 0755);
        return path.string();
    }
    std::string args_of(const std::string& script) {
        return std::filesystem::exists(script + ".args") ? test::read_file(script + ".args") : "";
    }
    // Runs open_pairing and returns what it printed, and the failure text if any.
    std::pair<std::string, std::string> open(const std::string& address) {
        std::string failure;
        testing::internal::CaptureStdout();
        try {
            open_pairing(address);
        } catch (const RuntimeError& error) {
            failure = error.what();
        }
        return {testing::internal::GetCapturedStdout(), failure};
    }
    test::TempDir dir_;
};

TEST_F(OpenPairing, PrintsTheAddressAndHandsItToTheBrowserAsItIs) {
    const std::string browser = stand_in("browser", 0);
    // Characters a shell would act on reach the browser untouched.
    const std::string address =
        "http://127.0.0.1:1/pair?code=a&b=$(touch " + (dir_ / "x").string() + ");c d";
    test::ScopedEnv env("BROWSER", browser.c_str());

    const auto [printed, failure] = open(address);
    EXPECT_EQ(printed, "Confirmez l’association dans le navigateur.\n" + address + "\n");
    EXPECT_EQ(failure, "");
    EXPECT_EQ(args_of(browser), address + "\n");
    EXPECT_FALSE(std::filesystem::exists(dir_ / "x"));
}

TEST_F(OpenPairing, BrowserCommandsFromTheEnvironment) {
    const std::string good = stand_in("good", 0);
    const std::string address = "http://127.0.0.1:1/pair?code=q";
    struct Case {
        std::string browser;
        std::string args;
    };
    const Case cases[] = {
        {good + " --new-window %s", "--new-window\n" + address + "\n"},
        {(dir_ / "missing").string() + ":" + good, address + "\n"},  // the first that works
    };
    for (const auto& c : cases) {
        std::filesystem::remove(good + ".args");
        test::ScopedEnv env("BROWSER", c.browser.c_str());
        EXPECT_EQ(open(address).second, "") << c.browser;
        EXPECT_EQ(args_of(good), c.args) << c.browser;
    }
}

TEST_F(OpenPairing, ABrowserThatCannotOpenIsARuntimeErrorAfterTheAddressIsPrinted) {
    const std::string failing = stand_in("failing", 1);
    const std::string address = "http://127.0.0.1:1/pair?code=z";
    for (const std::string& browser : {(dir_ / "missing").string(), failing}) {
        test::ScopedEnv env("BROWSER", browser.c_str());
        const auto [printed, failure] = open(address);
        EXPECT_EQ(printed, "Confirmez l’association dans le navigateur.\n" + address + "\n")
            << browser;
        EXPECT_EQ(failure, "Ouvrez le lien d’association dans votre navigateur.") << browser;
    }
    EXPECT_EQ(args_of(failing), address + "\n");  // it did run, and failed
}

}  // namespace
}  // namespace korvalt
