// What the reference service checks of a request before anything else, over real
// HTTP on loopback: the Host header names the service itself (no page can reach it
// through a DNS name rebound to 127.0.0.1), and a body other than an upload is at
// most 4 KiB, judged by its announced length before any of it is read.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <string>

#include "service/reference_service.hpp"
#include "sync/crypto.hpp"
#include "sync/request.hpp"
#include "tests/support/pairing_stand_in.hpp"
#include "tests/support/raw_server.hpp"

namespace korvalt::service {
namespace {

constexpr const char* RANKED = "/api/ranked/session";

// A reply as it came over the wire.
struct RawReply {
    int status = 0;
    std::string head;  // status line and headers, lower-cased
    std::string body;
};

// Sends `bytes` on a new connection to the service and reads one reply: its head and
// as many body bytes as its Content-Length says. A reply that does not come within
// 20 seconds (a failure deadline only) reads as status 0.
RawReply send_raw(const ReferenceService& service, const std::string& bytes) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(service.port()));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const timeval deadline{20, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &deadline, sizeof deadline);
    RawReply reply;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
        test::send_all(fd, bytes);
        const std::string seen = test::read_request(fd);
        const auto end = seen.find("\r\n\r\n");
        if (seen.starts_with("HTTP/1.1 ") && end != std::string::npos) {
            reply.status = std::stoi(seen.substr(9, 3));
            reply.head = seen.substr(0, end);
            for (char& c : reply.head) c = static_cast<char>(std::tolower(c));
            reply.body = seen.substr(end + 4);
        }
    }
    ::close(fd);
    return reply;
}

std::string own_host(const ReferenceService& service) {
    return "127.0.0.1:" + std::to_string(service.port());
}

TEST(RequestGuard, IsOwnHostNamesTheServiceAndItsPortOnly) {
    struct Case {
        const char* host;
        int port;
        bool tls;
        bool own;
    };
    const Case cases[] = {
        {"127.0.0.1:8765", 8765, false, true},
        {"localhost:8765", 8765, false, true},
        {"LocalHost:8765", 8765, false, true},
        {"korvalt.test:8765", 8765, false, true},
        {"KORVALT.Test:8765", 8765, true, true},
        // The scheme's own port may be left out, as clients do.
        {"127.0.0.1", 80, false, true},
        {"localhost", 443, true, true},
        {"localhost", 443, false, false},
        {"localhost", 80, true, false},
        {"127.0.0.1", 8765, false, false},
        // Another port, another host, or this one inside a longer name.
        {"127.0.0.1:8766", 8765, false, false},
        {"127.0.0.1:08765", 8765, false, false},
        {"127.0.0.1:", 8765, false, false},
        {"evil.example:8765", 8765, false, false},
        {"127.0.0.1.evil.example:8765", 8765, false, false},
        {"korvalt.test.evil.example:8765", 8765, false, false},
        {"localhost.:8765", 8765, false, false},
        {"evil.example:8765,127.0.0.1:8765", 8765, false, false},
        {"[::1]:8765", 8765, false, false},
        {"127.0.0.2:8765", 8765, false, false},
        {"", 8765, false, false},
        {":8765", 8765, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host);
        EXPECT_EQ(is_own_host(c.host, "korvalt.test", c.port, c.tls), c.own);
    }
}

TEST(RequestGuard, AnswersOnlyRequestsThatNameItsOwnHost) {
    ServiceOptions options;
    options.host_name = "korvalt.test";
    ReferenceService service(options);
    const std::string port = std::to_string(service.port());
    httplib::Client client("127.0.0.1", service.port());

    for (const std::string& host :
         {"127.0.0.1:" + port, "localhost:" + port, "LOCALHOST:" + port, "Korvalt.Test:" + port}) {
        SCOPED_TRACE(host);
        auto guide = client.Get("/guide/synchronisation", {{"Host", host}});
        ASSERT_TRUE(guide);
        EXPECT_EQ(guide->status, 200);
    }

    const std::string digest = sha256_hex(random_hex(32));
    const std::string strangers[] = {"rebound.example:" + port, "127.0.0.1", "localhost:1"};
    for (const std::string& host : strangers) {
        SCOPED_TRACE(host);
        // Every path, pages and API alike: nothing is done, nothing is shown.
        auto guide = client.Get("/guide/synchronisation", {{"Host", host}});
        auto start =
            client.Post("/api/pair/start", {{"Host", host}}, digest, "application/octet-stream");
        for (const auto* reply : {&guide, &start}) {
            ASSERT_TRUE(*reply);
            EXPECT_EQ((*reply)->status, 421);
            EXPECT_EQ(decode_json((*reply)->body),
                      Json({{"error", "Cette adresse ne mène pas à ce service."}}));
            EXPECT_EQ((*reply)->get_header_value("Connection"), "close");
        }
    }

    // The program's own client names the service as its origin does, under each of
    // the loopback names that the service answers to.
    for (const std::string& origin : {"http://127.0.0.1:" + port, "http://localhost:" + port}) {
        SCOPED_TRACE(origin);
        const Json started = request(origin, "/api/pair/start", std::nullopt, digest);
        EXPECT_TRUE(started.at("url").get<std::string>().starts_with("http://korvalt.test:" + port +
                                                                     "/pair?code="));
    }
}

TEST(RequestGuard, AMissingOrRepeatedHostIsRefusedSaveInHttp10) {
    ReferenceService service;
    const std::string host = "Host: " + own_host(service) + "\r\n";
    const Json no_host = {{"error", "Requête sans hôte valide."}};

    RawReply reply = send_raw(service, "GET /guide/synchronisation HTTP/1.1\r\n\r\n");
    EXPECT_EQ(reply.status, 400);
    EXPECT_EQ(decode_json(reply.body), no_host);

    reply = send_raw(service, "GET /guide/synchronisation HTTP/1.1\r\n" + host +
                                  "Host: rebound.example\r\n\r\n");
    EXPECT_EQ(reply.status, 400) << "two hosts: which one is meant is unclear";
    EXPECT_EQ(decode_json(reply.body), no_host);
    reply = send_raw(service, "GET /guide/synchronisation HTTP/1.1\r\n" + host + host + "\r\n");
    EXPECT_EQ(reply.status, 400);

    // HTTP/1.0 has no Host header to require, and no browser sends such a request.
    reply = send_raw(service, "GET /guide/synchronisation HTTP/1.0\r\n\r\n");
    EXPECT_EQ(reply.status, 200);
    EXPECT_NE(reply.body.find("<html lang=\"fr\">"), std::string::npos);
    reply =
        send_raw(service, "GET /guide/synchronisation HTTP/1.0\r\nHost: rebound.example\r\n\r\n");
    EXPECT_EQ(reply.status, 421) << "a Host header given is checked whatever the version";
}

// A paired device's token.
std::string paired_token(ReferenceService& service) {
    const std::string token = random_hex(32);
    const Json started =
        request(service.origin(), "/api/pair/start", std::nullopt, sha256_hex(token));
    const std::string url = started.at("url");
    EXPECT_TRUE(test::confirm_pairing(service, url));
    return token;
}

TEST(RequestGuard, RankedBodiesAboveFourKibibytesAreRefusedUnread) {
    ReferenceService service;
    const std::string token = paired_token(service);
    const Json too_large = {{"error", "Requête trop volumineuse (4 Kio au plus)."}};

    // Through the program's own client: 4096 bytes are read as a form (a name far too
    // long), one byte more is refused as such.
    const std::string prefix = "action=available&region=3&name=";
    const std::string largest = prefix + std::string(MAX_SMALL_BODY - prefix.size(), 'x');
    for (const std::string& body : {largest, largest + "x"}) {
        SCOPED_TRACE(body.size());
        try {
            request(service.origin(), RANKED, token, body);
            ADD_FAILURE() << "accepted";
        } catch (const HttpStatusError& error) {
            if (body.size() == MAX_SMALL_BODY) {
                EXPECT_EQ(error.status(), 400);
                EXPECT_EQ(decode_json(error.body()),
                          Json({{"error", "Ce nom est trop long (48 caractères au plus)."}}));
            } else {
                EXPECT_EQ(error.status(), 413);
                EXPECT_EQ(decode_json(error.body()), too_large);
            }
        }
    }

    // The length alone decides: a body announced and never sent is refused at once,
    // where reading it would end in a time-out and a 400.
    const std::string head = "POST /api/ranked/session HTTP/1.1\r\nHost: " + own_host(service) +
                             "\r\nAuthorization: Bearer " + token + "\r\n";
    RawReply reply = send_raw(service, head + "Content-Length: 1000000\r\n\r\n");
    EXPECT_EQ(reply.status, 413);
    EXPECT_EQ(decode_json(reply.body), too_large);
    EXPECT_NE(reply.head.find("\r\nconnection: close"), std::string::npos)
        << "the unread body must not be taken for the next request";

    // A client that waits for "100 Continue" gets the refusal instead, and sends nothing.
    reply = send_raw(service, head + "Content-Length: 5000\r\nExpect: 100-continue\r\n\r\n");
    EXPECT_EQ(reply.status, 413);
    EXPECT_EQ(decode_json(reply.body), too_large);

    // A body of unknown length cannot be judged before it is read.
    reply = send_raw(service, head + "Transfer-Encoding: chunked\r\n\r\n5\r\naction\r\n");
    EXPECT_EQ(reply.status, 411);
    EXPECT_EQ(decode_json(reply.body), Json({{"error", "Longueur de la requête requise."}}));

    // The refusals left the player's state as it was, and a good request still passes.
    EXPECT_TRUE(request(service.origin(), RANKED, token).at("character").is_null());
    EXPECT_EQ(request(service.origin(), RANKED, token, "action=available&name=Ana&region=3")
                  .at("character")
                  .at("name"),
              "Ana");
}

TEST(RequestGuard, UploadsKeepTheirOwnLimitAndOtherPathsTheSmallOne) {
    ReferenceService service;
    const std::string token = paired_token(service);
    const std::string body(MAX_SMALL_BODY + 1, 'x');

    // A save is far larger than a form: the upload path keeps its 8 MiB limit.
    request(service.origin(), "/api/sync", token, body);
    EXPECT_EQ(service.last_upload(sha256_hex(token)), body);

    // Elsewhere the small limit stands, before the path's own checks.
    for (const char* path : {"/api/pair/start", "/pair/confirm", "/api/me"}) {
        SCOPED_TRACE(path);
        try {
            request(service.origin(), path, token, body);
            ADD_FAILURE() << "accepted";
        } catch (const HttpStatusError& error) {
            EXPECT_EQ(error.status(), 413);
        }
    }
}

}  // namespace
}  // namespace korvalt::service
