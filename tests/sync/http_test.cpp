// The HTTPS client and the service request, against real servers on 127.0.0.1.
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <iterator>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/errors.hpp"
#include "platform/files.hpp"
#include "sync/http.hpp"
#include "sync/request.hpp"
#include "tests/support/connect_proxy.hpp"
#include "tests/support/loopback_server.hpp"
#include "tests/support/raw_server.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/test_ca.hpp"

namespace korvalt {
namespace {

using namespace std::chrono_literals;
using test::LoopbackServer;
using test::RawServer;
using test::send_all;

// Runs `call` and returns the exception of type E it throws; fails the test otherwise.
template <class E, class F>
std::optional<E> thrown(F&& call) {
    try {
        call();
    } catch (const E& error) {
        return error;
    } catch (const std::exception& other) {
        ADD_FAILURE() << "unexpected exception: " << other.what();
        return std::nullopt;
    }
    ADD_FAILURE() << "no exception";
    return std::nullopt;
}

// A failed exchange: a network error that is not an HTTP status error.
template <class F>
::testing::AssertionResult fails_without_status(F&& call) {
    try {
        call();
    } catch (const HttpStatusError& error) {
        return ::testing::AssertionFailure() << "HTTP status " << error.status();
    } catch (const NetworkError&) {
        return ::testing::AssertionSuccess();
    } catch (const std::exception& other) {
        return ::testing::AssertionFailure() << "unexpected exception: " << other.what();
    }
    return ::testing::AssertionFailure() << "no exception";
}

const Opener& plain() {
    static const Opener opener;
    return opener;
}

Json ask(const LoopbackServer& server, const std::string& path,
         std::optional<std::string_view> token = std::nullopt,
         std::optional<std::string_view> data = std::nullopt) {
    return request_with(plain(), 5s, server.origin(), path, token, data);
}

TEST(Request, DecodesEverySuccessfulStatusAndAnyJsonValue) {
    struct Case {
        int status;
        const char* body;
        Json expected;
    };
    const Case cases[] = {
        {200, R"({"ratings":[],"b":1})", Json::parse(R"({"ratings":[],"b":1})")},
        {201, "[1,2]", Json::array({1, 2})},
        {200, "null", Json(nullptr)},
        {299, "\"text\"", Json("text")},
    };
    for (const auto& c : cases) {
        LoopbackServer server;
        server.get("/api/me", [&](const httplib::Request&, httplib::Response& response) {
            response.status = c.status;
            response.set_content(c.body, "application/json");
        });
        EXPECT_EQ(ask(server, "/api/me"), c.expected) << c.status << " " << c.body;
    }
}

TEST(Request, ErrorStatusesAndRedirectsCarryStatusAndBodyAndAreNeverFollowed) {
    for (const int status : {301, 302, 303, 307, 308, 400, 401, 403, 404, 500, 503}) {
        LoopbackServer server;
        const std::string body = R"({"error":"refusé )" + std::to_string(status) + "\"}";
        server.get("/api/me", [&](const httplib::Request&, httplib::Response& response) {
            response.status = status;
            response.set_header("Location", server.origin() + "/elsewhere");
            response.set_content(body, "application/json");
        });
        server.get("/elsewhere", [](const httplib::Request&, httplib::Response& response) {
            response.set_content("{}", "application/json");
        });
        auto error = thrown<HttpStatusError>([&] { ask(server, "/api/me"); });
        ASSERT_TRUE(error) << status;
        EXPECT_EQ(error->status(), status);
        EXPECT_EQ(error->body(), body);
        EXPECT_EQ(server.count("/elsewhere"), 0u) << status;
        EXPECT_EQ(server.count("/api/me"), 1u) << status;
    }
}

TEST(Request, EmptyOrNonJsonSuccessBodyIsAValueError) {
    struct Case {
        int status;
        const char* body;
    };
    for (const Case c : {Case{204, ""}, Case{200, ""}, Case{200, "<html>ok</html>"}}) {
        LoopbackServer server;
        server.get("/api/me", [&](const httplib::Request&, httplib::Response& response) {
            response.status = c.status;
            if (*c.body != '\0') response.set_content(c.body, "text/html");
        });
        EXPECT_THROW(ask(server, "/api/me"), ValueError) << c.status << " " << c.body;
    }
}

TEST(Request, SendsTheMethodPathAndBodyAsGiven) {
    LoopbackServer server;
    auto reply = [](const httplib::Request&, httplib::Response& response) {
        response.set_content("{}", "application/json");
    };
    server.get("/api/me", reply);
    server.post("/api/sync", reply);

    ask(server, "/api/me", "0123abcd");
    ask(server, "/api/sync", std::nullopt, "");
    const std::string binary("a=1&b=\xC3\xA9\0\xFF", 10);
    ask(server, "/api/sync?x=1&y=%20", "tok", binary);

    const auto seen = server.requests();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].method, "GET");
    EXPECT_EQ(seen[1].method, "POST");  // an empty body is still a POST
    EXPECT_EQ(seen[1].body, "");
    EXPECT_EQ(seen[2].method, "POST");
    EXPECT_EQ(seen[2].path, "/api/sync?x=1&y=%20");
    EXPECT_EQ(seen[2].body, binary);
}

// The whole header set, as it arrives: nothing of our own beyond the bearer token and
// the body's type, and of the HTTP client only what HTTP itself needs (Host, the
// body's length); no "Accept: */*", no "Expect: 100-continue" before a large body.
TEST(Request, SendsExactlyTheHeadersItMust) {
    test::RecordingServer server(
        "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}");
    const std::string host = "Host: " + server.host();
    const std::string octets = "Content-Type: application/octet-stream";
    const std::string large(3 << 20, 'x');
    struct Case {
        const char* what;
        std::optional<std::string_view> token;
        std::optional<std::string_view> data;
        std::multiset<std::string> headers;
    };
    const Case cases[] = {
        {"GET", std::nullopt, std::nullopt, {host}},
        {"GET, empty token", "", std::nullopt, {host}},
        {"GET with token", "0123abcd", std::nullopt, {host, "Authorization: Bearer 0123abcd"}},
        {"POST, empty body", std::nullopt, "", {host, octets, "Content-Length: 0"}},
        {"POST with token",
         "tok",
         "a=1",
         {host, "Authorization: Bearer tok", octets, "Content-Length: 3"}},
        {"POST, 3 MiB",
         "tok",
         large,
         {host, "Authorization: Bearer tok", octets,
          "Content-Length: " + std::to_string(large.size())}},
    };
    for (const auto& c : cases) {
        request_with(plain(), 5s, server.origin(), "/api/sync", c.token, c.data);
    }
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), std::size(cases));
    for (std::size_t i = 0; i < requests.size(); ++i) {
        EXPECT_EQ(test::header_lines(requests[i]), cases[i].headers) << cases[i].what;
    }
}

TEST(Request, ConnectionRefusedIsANetworkErrorWithoutStatus) {
    std::string origin;
    {
        RawServer gone([](int) {});
        origin = gone.origin();
    }  // the port is closed again
    EXPECT_TRUE(fails_without_status([&] { request_with(plain(), 5s, origin, "/api/me"); }));
}

TEST(Request, AServerThatFallsSilentEndsInATimeOut) {
    struct Case {
        const char* scheme;
        std::string before_silence;
    };
    const Case cases[] = {
        {"http", ""},                                                  // no reply at all
        {"https", ""},                                                 // no TLS handshake
        {"http", "HTTP/1.1 200 OK\r\nContent-Length: 20\r\n\r\n[1,"},  // stops mid-body
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.scheme) + " " + c.before_silence);
        std::mutex mutex;
        std::condition_variable wake;
        bool release = false;
        std::atomic<bool> server_closed{false};
        RawServer silent([&](int fd) {
            test::read_request(fd);
            send_all(fd, c.before_silence);
            std::unique_lock lock(mutex);
            wake.wait_for(lock, 60s, [&] { return release; });  // the cap only guards a hung test
            server_closed = true;
        });
        const std::string origin = c.scheme + silent.origin().substr(4);

        EXPECT_TRUE(fails_without_status([&] { request_with(plain(), 500ms, origin, "/api/me"); }));
        // The client gave up on its own: the server still held the connection open.
        EXPECT_FALSE(server_closed.load());
        {
            std::lock_guard lock(mutex);
            release = true;
        }
        wake.notify_all();
    }
}

TEST(Request, TheTimeOutIsForEachWaitNotForTheWholeExchange) {
    const std::string body = "[1,2,3,4,5,6,7,8]";
    RawServer trickling([&](int fd) {
        test::read_request(fd);
        send_all(fd,
                 "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n");
        for (std::size_t at = 0; at < body.size(); at += 2) {
            std::this_thread::sleep_for(150ms);
            send_all(fd, body.substr(at, 2));
        }
    });
    // About 1.3 s in all, never more than 150 ms without data.
    EXPECT_EQ(request_with(plain(), 500ms, trickling.origin(), "/api/me"), Json::parse(body));
}

// A reply's limits: a deadline for the whole exchange however steadily the data comes,
// and a body size beyond which nothing more is read.
TEST(Request, ReplyLimitsBoundTheWholeExchangeAndTheBody) {
    // Sends `bytes` in `step`-byte pieces `pause` apart; stops when the client has gone.
    auto serve = [](std::string bytes, std::size_t step, std::chrono::milliseconds pause) {
        return [bytes = std::move(bytes), step, pause](int fd) {
            test::read_request(fd);
            send_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(bytes.size()) +
                             "\r\n\r\n");
            for (std::size_t at = 0; at < bytes.size(); at += step) {
                std::this_thread::sleep_for(pause);
                const std::size_t length = std::min(step, bytes.size() - at);
                if (::send(fd, bytes.data() + at, length, MSG_NOSIGNAL) <= 0) return;
            }
        };
    };
    // 200 bytes, one every 50 ms: 10 s in all, never a wait of 500 ms.
    RawServer trickling(serve(std::string(200, '1'), 1, 50ms));
    const auto started = std::chrono::steady_clock::now();
    try {
        request_with(plain(), 500ms, trickling.origin(), "/api/me", std::nullopt, std::nullopt,
                     {0, 600ms});
        ADD_FAILURE() << "no deadline";
    } catch (const HttpStatusError&) {
        ADD_FAILURE() << "a status error";
    } catch (const NetworkError& error) {
        EXPECT_NE(std::string(error.what()).find("délai dépassé"), std::string::npos)
            << error.what();
    }
    EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);

    const std::string big = '"' + std::string((3 << 20) - 2, 'x') + '"';
    {
        RawServer flooding(serve(big, 65536, 0ms));
        try {
            request_with(plain(), 2s, flooding.origin(), "/api/me", std::nullopt, std::nullopt,
                         {1 << 20, 0ms});
            ADD_FAILURE() << "no size limit";
        } catch (const ValueError& error) {
            EXPECT_EQ(std::string(error.what()), "Réponse du serveur trop volumineuse.");
        }
    }
    RawServer flooding(serve(big, 65536, 0ms));
    // Exactly the limit is still a reply.
    EXPECT_EQ(request_with(plain(), 2s, flooding.origin(), "/api/me", std::nullopt, std::nullopt,
                           {big.size(), 0ms}),
              Json(std::string((3 << 20) - 2, 'x')));
}

TEST(Request, BrokenRepliesAreNetworkErrors) {
    struct Case {
        std::string reply;
        bool reset = false;      // the connection ends in a reset, not an orderly close
        bool cut_short = false;  // a 2xx body that ends before its announced length
    };
    const Case cases[] = {
        // Content-Length promises more than comes; what did come is valid JSON.
        {"HTTP/1.1 200 OK\r\nContent-Length: 100\r\nContent-Type: application/json\r\n\r\n{}",
         false, true},
        // A chunked body that stops before its last chunk.
        {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\n{}\r\n", false, true},
        // The same body broken off by a reset.
        {"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{}", true},
        // An error status whose body breaks off.
        {"HTTP/1.1 500 Internal Server Error\r\nContent-Length: 50\r\n\r\nerr"},
        // Not HTTP at all.
        {"hello\r\n\r\n"},
        // Nothing.
        {""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply);
        RawServer broken([&](int fd) {
            test::read_request(fd);
            send_all(fd, c.reply);
            if (c.reset) test::reset_connection(fd);
        });
        auto call = [&] { request_with(plain(), 5s, broken.origin(), "/api/me"); };
        EXPECT_TRUE(fails_without_status(call));
        // The download tells a short body from other breaks by this type.
        bool cut_short = false;
        try {
            call();
        } catch (const CutShortBody&) {
            cut_short = true;
        } catch (const NetworkError&) {
        }
        EXPECT_EQ(cut_short, c.cut_short);
    }
}

// A transfer held to a progress rule: a reply that comes at 32 KiB/s keeps going
// however long it takes; one that trickles ends once a whole window brought too little,
// with its own text. (The bytes sent count the same way; those that wait in the
// system's buffers cannot be watched, so the direction shown here is the reply's.)
TEST(Request, AProgressRuleEndsATrickleNotASlowLine) {
    struct Case {
        std::size_t step;                 // bytes sent at a time
        std::chrono::milliseconds pause;  // between two sends
        std::size_t size;
        bool stalled;
    };
    const Case cases[] = {{4096, 125ms, 98304, false}, {10, 100ms, 2000, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.step);
        RawServer server([&](int fd) {
            test::read_request(fd);
            send_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(c.size + 2) +
                             "\r\n\r\n\"");
            for (std::size_t at = 0; at < c.size; at += c.step) {
                std::this_thread::sleep_for(c.pause);
                const std::string piece(std::min(c.step, c.size - at), 'x');
                if (::send(fd, piece.data(), piece.size(), MSG_NOSIGNAL) <= 0) return;
            }
            send_all(fd, "\"");
        });
        HttpRequest request;
        request.url = server.origin() + "/api/sync";
        request.timeout = 5s;
        request.progress = {4096, 2s};
        try {
            EXPECT_EQ(plain().fetch(request).size(), c.size + 2);
            EXPECT_FALSE(c.stalled) << "no stall";
        } catch (const NetworkError& error) {
            EXPECT_TRUE(c.stalled) << error.what();
            EXPECT_STREQ(error.what(), STALLED_TEXT);
        }
    }
}

// A request that went out on a kept connection just as the server closed it (the
// server read it and closed without a word): a GET or a repeatable POST is sent again,
// once, on a new connection, whether the close was orderly or a reset; a new connection
// that fails the same way is not tried again: the failure comes out. Any other POST
// never takes the kept connection: it goes on a new one, and its loss is a failure
// without a second sending (the service may have carried it out).
TEST(Request, ARequestLostOnAKeptConnectionIsSentAgainOnlyWhenItMayBe) {
    enum Kind { GET, REPEATABLE_POST, ONE_TIME_POST };
    for (const Kind kind : {GET, REPEATABLE_POST, ONE_TIME_POST}) {
        for (const bool reset : {false, true}) {
            for (const bool new_ones_fail : {false, true}) {
                SCOPED_TRACE(std::string(kind == GET               ? "GET"
                                         : kind == REPEATABLE_POST ? "repeatable POST"
                                                                   : "one-time POST") +
                             (reset ? ", reset" : "") +
                             (new_ones_fail ? ", every new connection fails" : ""));
                std::mutex mutex;
                std::vector<std::pair<int, std::string>> seen;  // connection, request line
                std::atomic<int> connection = 0;
                // Side by side: a POST on a new connection while the kept one stays open.
                RawServer server(
                    [&](int fd) {
                        const int index = connection++;
                        for (int on_this = 0;; ++on_this) {
                            const std::string request = test::read_request(fd);
                            if (request.empty()) return;
                            {
                                std::lock_guard lock(mutex);
                                seen.emplace_back(index, request.substr(0, request.find("\r\n")));
                            }
                            if (on_this > 0 || (index > 0 && new_ones_fail)) {
                                if (reset) test::reset_connection(fd);
                                return;  // closed without a reply
                            }
                            send_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}");
                        }
                    },
                    0, test::Serving::side_by_side);
                // After the server: it goes first, closing its connections, so that the
                // server's threads do not wait for a next request that never comes.
                const Opener client;
                const bool post = kind != GET;
                const auto body = post ? std::optional<std::string_view>("a=1") : std::nullopt;
                const Post sending = kind == REPEATABLE_POST ? Post::repeatable : Post::once;
                // The first exchange leaves a kept connection: a GET.
                EXPECT_EQ(request_with(client, 5s, server.origin(), "/api/me"), Json::object());
                auto call = [&] {
                    return request_with(client, 5s, server.origin(), "/api/me", "tok", body, {},
                                        sending);
                };
                if (new_ones_fail) {
                    EXPECT_TRUE(fails_without_status(call));
                } else {
                    EXPECT_EQ(call(), Json::object());
                }
                const std::string get = "GET /api/me HTTP/1.1";
                const std::string line = post ? "POST /api/me HTTP/1.1" : get;
                const std::vector<std::pair<int, std::string>> expected =
                    kind == ONE_TIME_POST
                        ? std::vector<std::pair<int, std::string>>{{0, get}, {1, line}}
                        : std::vector<std::pair<int, std::string>>{{0, get}, {0, line}, {1, line}};
                std::lock_guard lock(mutex);
                EXPECT_EQ(seen, expected);
            }
        }
    }
}

class Https : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        folder_ = new test::TempDir;
        ca_ = new test::TestCa(test::make_test_ca(folder_->path()));
    }
    static void TearDownTestSuite() {
        delete ca_;
        delete folder_;
    }
    static std::unique_ptr<LoopbackServer> serve(const std::filesystem::path& cert) {
        auto server = std::make_unique<LoopbackServer>(cert.string(), ca_->server_key.string());
        server->get("/api/me", [](const httplib::Request& request, httplib::Response& response) {
            response.set_content(R"({"n":")" + request.get_param_value("n") + "\"}",
                                 "application/json");
        });
        return server;
    }
    static inline test::TempDir* folder_ = nullptr;
    static inline test::TestCa* ca_ = nullptr;
};

TEST_F(Https, TrustsACertificateFromItsBundleOnly) {
    auto server = serve(ca_->localhost_cert);
    const Opener trusting(ca_->ca_cert);
    EXPECT_EQ(request_with(trusting, 5s, server->origin(), "/api/me?n=1"),
              Json::parse(R"({"n":"1"})"));

    // The system's store knows nothing of the test authority.
    const Opener system;
    EXPECT_TRUE(
        fails_without_status([&] { request_with(system, 5s, server->origin(), "/api/me"); }));
    // A bundle that cannot be read trusts nothing.
    const Opener missing(folder_->path() / "absent.pem");
    EXPECT_TRUE(
        fails_without_status([&] { request_with(missing, 5s, server->origin(), "/api/me"); }));
    EXPECT_EQ(server->count("/api/me"), 1u);
}

TEST_F(Https, RefusesCertificatesThatDoNotProveTheServer) {
    const Opener trusting(ca_->ca_cert);
    for (const auto& cert : {ca_->self_signed_cert, ca_->wrong_host_cert, ca_->expired_cert}) {
        auto server = serve(cert);
        EXPECT_TRUE(fails_without_status([&] {
            request_with(trusting, 5s, server->origin(), "/api/me");
        })) << cert;
        EXPECT_EQ(server->count("/api/me"), 0u) << cert;  // no request crossed the refused link
    }
}

TEST_F(Https, ReadsTheBundleWhateverItsFolderIsCalled) {
    auto server = serve(ca_->localhost_cert);
    const std::filesystem::path folder =
        folder_->path() / std::filesystem::u8path("Hélène Ørsted ✦ Ωméga");
    std::filesystem::create_directories(folder);
    std::filesystem::copy_file(ca_->ca_cert, folder / "cacert.pem");
    const Opener trusting(folder / "cacert.pem");
    // Read when the client was made: a bundle removed before the first exchange
    // changes nothing.
    std::filesystem::remove_all(folder);
    EXPECT_EQ(request_with(trusting, 5s, server->origin(), "/api/me?n=2"),
              Json::parse(R"({"n":"2"})"));
}

// A program that runs for days follows its bundle (on Linux, the system's own file that
// the distribution updates): read again once its lifetime is over, and an authority
// taken out of it is no longer trusted. A bundle that cannot be read then keeps the
// last one read.
TEST_F(Https, TheBundleIsReadAgainOnceItsLifetimeIsOver) {
    auto server = serve(ca_->localhost_cert);
    const auto bundle = folder_->path() / "suivi.pem";
    std::filesystem::copy_file(ca_->ca_cert, bundle,
                               std::filesystem::copy_options::overwrite_existing);
    auto now = std::chrono::steady_clock::now();
    Opener trusting(bundle);
    trusting.tell_time_with([&] { return now; });
    auto ask = [&] { return request_with(trusting, 5s, server->origin(), "/api/me?n=3"); };
    EXPECT_EQ(ask(), Json::parse(R"({"n":"3"})"));

    // The authority goes from the file: trusted until the lifetime is over, then not.
    std::filesystem::copy_file(ca_->self_signed_cert, bundle,
                               std::filesystem::copy_options::overwrite_existing);
    now += Opener::TRUSTED_ROOTS_LIFETIME - 1s;
    EXPECT_EQ(ask(), Json::parse(R"({"n":"3"})"));
    now += 1s;
    EXPECT_TRUE(fails_without_status(ask));
    EXPECT_EQ(*trusting.transport(server->origin()).trusted,
              platform::read_file(ca_->self_signed_cert));

    // Back in the file, then the file gone: the last one read stays.
    std::filesystem::copy_file(ca_->ca_cert, bundle,
                               std::filesystem::copy_options::overwrite_existing);
    now += Opener::TRUSTED_ROOTS_LIFETIME;
    EXPECT_EQ(ask(), Json::parse(R"({"n":"3"})"));
    std::filesystem::remove(bundle);
    now += Opener::TRUSTED_ROOTS_LIFETIME;
    EXPECT_EQ(ask(), Json::parse(R"({"n":"3"})"));
    EXPECT_EQ(server->count("/api/me"), 4u);
}

// The trusted roots are put together once for many exchanges (on Windows the system
// store's roots join the bundle, and exporting them for every request of a client that
// asks every few seconds would cost more than the request), also for a copy of the
// client; the system's default store needs nothing of ours.
TEST_F(Https, TheTrustedRootsAreMadeOnceForManyExchanges) {
    const Opener trusting(ca_->ca_cert);
    const Opener copy = trusting;
    const auto first = trusting.transport("https://korvalt.example/api/me").trusted;
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(*first, platform::read_file(ca_->ca_cert));
    EXPECT_EQ(trusting.transport("https://korvalt.example/api/sync").trusted, first);
    EXPECT_EQ(copy.transport("https://autre.example/").trusted, first);
    EXPECT_EQ(plain().transport("https://korvalt.example/api/me").trusted, nullptr);
}

// Revocation servers out of reach (a blocked port 80, a captive portal) must not stop
// the program, while a revoked certificate is still refused: the system checks what it
// can and gives up quietly on what it cannot reach. Whichever trust the client has.
TEST_F(Https, EveryExchangeChecksRevocationOnlyAsFarAsItCanBeTold) {
    const Opener trusting(ca_->ca_cert);
    for (const Opener* opener : {&trusting, &plain()}) {
        for (const char* url : {"https://korvalt.example/api/me", "http://127.0.0.1:1/x"}) {
            SCOPED_TRACE(url);
            const long options = opener->transport(url).ssl_options;
            EXPECT_TRUE(options & CURLSSLOPT_REVOKE_BEST_EFFORT);
            EXPECT_FALSE(options & CURLSSLOPT_NO_REVOKE);
        }
    }
}

// HTTPS through `address` alone, as the environment names a proxy on Linux, for the
// scope.
class HttpsProxyNamed {
  public:
    explicit HttpsProxyNamed(const std::string& address)
        : lower_("https_proxy", nullptr),
          upper_("HTTPS_PROXY", address.c_str()),
          no_lower_("no_proxy", nullptr),
          no_upper_("NO_PROXY", nullptr) {}

  private:
    test::ScopedEnv lower_, upper_, no_lower_, no_upper_;
};

// libcurl's own rule on Linux: HTTPS_PROXY names the proxy that HTTPS goes through.
TEST_F(Https, GoesThroughTheProxyThatHttpsProxyNames) {
    auto server = serve(ca_->localhost_cert);
    test::ConnectProxy proxy;
    const HttpsProxyNamed named("http://" + proxy.address());
    const Opener trusting(ca_->ca_cert);
    EXPECT_EQ(request_with(trusting, 5s, server->origin("localhost"), "/api/me?n=3"),
              Json::parse(R"({"n":"3"})"));
    const std::string target =
        "localhost:" + server->origin().substr(server->origin().rfind(':') + 1);
    EXPECT_EQ(proxy.targets(), std::vector<std::string>{target});
}

// What the journal keeps of a refused connection: libcurl's code and text, the proxy it
// went through without its credentials, and the names of the certificate it refused;
// the message the player sees carries no credential either.
TEST_F(Https, ARefusalTellsTheJournalWhyAndNoSecret) {
    auto server = serve(ca_->self_signed_cert);
    test::ConnectProxy proxy;
    const HttpsProxyNamed named("http://joueur:MotDePasse-7@" + proxy.address());
    const Opener trusting(ca_->ca_cert);
    try {
        request_with(trusting, 5s, server->origin("localhost"), "/api/me");
        ADD_FAILURE() << "a self-signed certificate was trusted";
    } catch (const NetworkError& error) {
        const std::string detail = error.detail();
        EXPECT_NE(detail.find("libcurl 60 « "), std::string::npos) << detail;
        EXPECT_NE(detail.find("proxy " + proxy.address()), std::string::npos) << detail;
        EXPECT_NE(detail.find("certificat présenté : sujet « "), std::string::npos) << detail;
        EXPECT_NE(detail.find("CN = localhost"), std::string::npos) << detail;
        EXPECT_EQ(detail.find("MotDePasse"), std::string::npos) << detail;
        EXPECT_EQ(std::string(error.what()).find("MotDePasse"), std::string::npos);
    }
}

// The ways a configuration script names are tried in its order: a proxy out of reach
// hands the request to the next way, a proxy or a direct connection; when none can be
// reached, the failure names the last one tried.
TEST_F(Https, AProxyOutOfReachHandsTheRequestToTheNextWay) {
    auto server = serve(ca_->localhost_cert);
    test::ConnectProxy proxy;
    const test::RefusingPort closed;
    const std::string dead = "http://127.0.0.1:" + std::to_string(closed.port());
    const std::string alive = "http://" + proxy.address();
    const struct {
        std::vector<std::string> ways;
        std::size_t through_proxy;
    } cases[] = {
        {{dead, alive}, 1},
        {{dead, ""}, 0},
        {{alive, dead}, 1},
        {{dead, dead, alive}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ways.size());
        Opener opener(ca_->ca_cert);
        opener.look_up_proxies_with([&c](const std::string&) { return c.ways; });
        const auto before = proxy.targets().size();
        EXPECT_EQ(request_with(opener, 5s, server->origin("localhost"), "/api/me?n=1"),
                  Json::parse(R"({"n":"1"})"));
        EXPECT_EQ(proxy.targets().size() - before, c.through_proxy);
    }

    // The stall clock starts once the request is sent: a slow lookup (automatic
    // detection, a script to download) is no « délai dépassé ».
    Opener slow(ca_->ca_cert);
    slow.look_up_proxies_with([&alive](const std::string&) {
        std::this_thread::sleep_for(1500ms);
        return std::vector<std::string>{alive};
    });
    EXPECT_EQ(request_with(slow, 1s, server->origin("localhost"), "/api/me?n=2"),
              Json::parse(R"({"n":"2"})"));

    Opener opener(ca_->ca_cert);
    opener.look_up_proxies_with([&dead](const std::string&) {
        return std::vector<std::string>{dead, dead};
    });
    try {
        request_with(opener, 5s, server->origin("localhost"), "/api/me");
        ADD_FAILURE() << "no way led to the server";
    } catch (const NetworkError& error) {
        EXPECT_NE(std::string(error.what()).find("Connexion au serveur impossible"),
                  std::string::npos)
            << error.what();
        EXPECT_NE(error.detail().find("proxy 127.0.0.1:" + std::to_string(closed.port())),
                  std::string::npos)
            << error.detail();
    }
}

TEST(Proxy, HostAndPortAreKeptNeverCredentials) {
    const struct {
        const char* address;
        const char* shown;
    } cases[] = {
        {"http://joueur:secret@proxy.example:3128/", "proxy.example:3128"},
        {"socks5h://[::1]:1080", "[::1]:1080"},
        {"proxy.example:8080", "proxy.example:8080"},
        {"http://joueur@proxy.example", "proxy.example"},
        {"http://a:b@c@proxy.example:80/chemin?x=1", "proxy.example:80"},
    };
    for (const auto& c : cases) EXPECT_EQ(proxy_host_port(c.address), c.shown) << c.address;
}

// A connection serves one request after another, each with its own bearer token or
// none; a new connection, once the server has closed the kept one (after as many
// requests as it allows, or idle for too long), resumes the TLS session instead of a
// whole handshake.
TEST_F(Https, KeptConnectionsServeRequestAfterRequestAndNewOnesResumeTheSession) {
    LoopbackServer server(ca_->localhost_cert.string(), ca_->server_key.string(), 0,
                          {.requests = 4, .idle = 1});
    auto reply = [](const httplib::Request&, httplib::Response& response) {
        response.set_content("{}", "application/json");
    };
    server.get("/api/me", reply);
    server.post("/api/ranked/session", reply);
    const Opener trusting(ca_->ca_cert);
    // The POST below is one the service may get twice, as an availability change is:
    // it takes the kept connection.
    auto ask = [&](const std::string& path, std::optional<std::string_view> token,
                   std::optional<std::string_view> data = std::nullopt) {
        return request_with(trusting, 5s, server.origin(), path, token, data, {}, Post::repeatable);
    };

    ask("/api/me", "jeton-a");
    ask("/api/me", "jeton-b");
    ask("/api/ranked/session", std::nullopt, "action=away");
    ask("/api/me", "");
    EXPECT_EQ(server.connections(), 1u);
    const auto seen = server.requests();
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[0].header("Authorization"), "Bearer jeton-a");
    EXPECT_EQ(seen[1].header("Authorization"), "Bearer jeton-b");
    EXPECT_FALSE(seen[2].has_header("Authorization"));
    EXPECT_EQ(seen[2].body, "action=away");
    EXPECT_FALSE(seen[3].has_header("Authorization"));

    // The server ended that connection after its fourth request.
    ask("/api/me", "jeton-a");
    EXPECT_EQ(server.connections(), 2u);
    // It ends one left idle for a second.
    std::this_thread::sleep_for(1500ms);
    ask("/api/me", "jeton-a");
    EXPECT_EQ(server.connections(), 3u);
    EXPECT_EQ(server.full_handshakes(), 1u);
    EXPECT_EQ(server.count("/api/me"), 5u);
}

// Left out of the ThreadSanitizer run: the HTTP library's server, built without the
// sanitizer, passes these concurrent connections between its worker threads in ways
// the sanitizer cannot follow, and reports races inside the library. The same
// shared client under concurrent requests is checked there against a server of our own
// (threads_test.cpp).
TEST_F(Https, OneOpenerServesManyThreadsAtOnce) {
    auto server = serve(ca_->localhost_cert);
    const Opener shared(ca_->ca_cert);
    constexpr int THREADS = 8;
    constexpr int EACH = 4;
    std::mutex mutex;
    std::vector<std::string> failures;
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < EACH; ++i) {
                const std::string n = std::to_string(t * 100 + i);
                try {
                    const Json reply =
                        request_with(shared, 10s, server->origin(), "/api/me?n=" + n);
                    if (reply != Json{{"n", n}}) {
                        std::lock_guard lock(mutex);
                        failures.push_back(n + ": " + reply.dump());
                    }
                } catch (const std::exception& error) {
                    std::lock_guard lock(mutex);
                    failures.push_back(n + ": " + error.what());
                }
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_TRUE(failures.empty()) << failures.front();
    EXPECT_EQ(server->count("/api/me"), std::size_t{THREADS * EACH});
}

TEST(Opener, ASinkCanStopQuietlyOrThrowItsOwnError) {
    LoopbackServer server;
    const std::string big(4 << 20, 'x');
    server.get("/big", [&](const httplib::Request&, httplib::Response& response) {
        response.set_content(big, "application/octet-stream");
    });
    HttpRequest exchange;
    exchange.url = server.origin() + "/big";
    exchange.timeout = 5s;

    int blocks = 0;
    EXPECT_EQ(plain().send(exchange,
                           [&](std::string_view) {
                               ++blocks;
                               return false;
                           }),
              200);
    EXPECT_EQ(blocks, 1);

    struct Refused : std::runtime_error {
        using std::runtime_error::runtime_error;
    };
    blocks = 0;
    auto error = thrown<Refused>([&] {
        plain().send(exchange, [&](std::string_view) -> bool {
            ++blocks;
            throw Refused("trop gros");
        });
    });
    ASSERT_TRUE(error);
    EXPECT_STREQ(error->what(), "trop gros");
    EXPECT_EQ(blocks, 1);

    EXPECT_EQ(plain().fetch(exchange), big);  // and the whole body when nobody stops
}

}  // namespace
}  // namespace korvalt
