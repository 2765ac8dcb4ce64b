// The release check against a real server on 127.0.0.1.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

#include "platform/errors.hpp"
#include "sync/json.hpp"
#include "tests/support/loopback_server.hpp"
#include "tests/support/raw_server.hpp"
#include "tests/updates/release_fixture.hpp"
#include "updates/release_check.hpp"

namespace korvalt::updates {
namespace {

using test::LoopbackServer;

using test::release_of;
// Runs check_release against HTTP servers on the local machine and checks what it sends, returns
// and throws. Most cases share a fixture: publish() sets the body, check() fetches it through the
// route that SetUp() registered, and an empty result means nothing newer is offered. One case uses
// a recording server to see the raw request, and cases that need a special reply add routes under
// a prefix of the origin.
constexpr const char* DIGEST = test::RELEASE_DIGEST;

UpdateSite site_at(const std::string& origin) {
    UpdateSite site;
    site.origin = origin;
    return site;
}

// A public site whose release description is whatever the case says.
class ReleaseCheck : public testing::Test {
  protected:
    // Swaps the body under the lock the route handler also takes, so a reply carries one whole
    // body and never a half-replaced one. Call it before check(); until then the body is empty.
    void publish(std::string body) {
        std::lock_guard lock(mutex_);
        body_ = std::move(body);
    }
    std::optional<Json> check() { return check_release(site_at(server.origin())); }

    LoopbackServer server;
    std::mutex mutex_;
    std::string body_;

    void SetUp() override {
        // check_release appends this path to the origin, which is why other cases reach their own
        // routes by adding a prefix such as /endless to the origin.
        server.get("/api/updates/windows",
                   [this](const httplib::Request&, httplib::Response& response) {
                       std::lock_guard lock(mutex_);
                       response.set_content(body_, "application/json");
                   });
    }
};

TEST_F(ReleaseCheck, OnlyANewerReleaseIsOffered) {
    // 0.01.13 counts as 0.1.13 but must come back spelled as it was published.
    for (const char* version : {"0.1.13", "1.0.0", "0.01.13"}) {
        publish(release_of(version).dump());
        const auto found = check();
        ASSERT_TRUE(found) << version;
        EXPECT_EQ((*found)["version"], version);
    }
    // Groups compare as numbers from the left: 9 is below 12, though as text it would sort after
    // it, and 0.0.99999 loses on its second group. An equal version is not offered either.
    for (const char* version : {"0.1.12", "0.01.012", "0.1.9", "0.0.99999"}) {
        publish(release_of(version).dump());
        EXPECT_FALSE(check()) << version;
    }
}

TEST(ReleaseRequest, AGetWithItsAcceptHeaderAndNothingElse) {
    const std::string body = release_of("0.1.13").dump();
    test::RecordingServer site("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
                               "\r\nConnection: close\r\n\r\n" + body);
    ASSERT_TRUE(check_release(site_at(site.origin())));
    const auto requests = site.requests();
    ASSERT_EQ(requests.size(), 1u);
    // The request line ends the head: no body follows.
    EXPECT_TRUE(requests[0].starts_with("GET /api/updates/windows HTTP/1.1\r\n")) << requests[0];
    EXPECT_TRUE(requests[0].ends_with("\r\n\r\n")) << requests[0];
    // A multiset ignores the order of the headers but counts repeats, so an added User-Agent or a
    // second Accept would fail here.
    EXPECT_EQ(test::header_lines(requests[0]),
              (std::multiset<std::string>{"Host: " + site.host(), "Accept: application/json"}));
}

TEST_F(ReleaseCheck, TheDescriptionComesBackAsReceived) {
    const std::string body =
        R"({"notes": "Corrigé \u00ab vite \u00bb", "version": "0.1.13", "extra": {"b": 1, "a": [2]},)"
        R"( "path": "/downloads/Korvalt-Sync-0.1.13-Windows-x64.msi", "sha256": ")" +
        std::string(DIGEST) + R"(", "size": 1024, "z": null})";
    publish(body);
    const auto found = check();
    ASSERT_TRUE(found);
    EXPECT_EQ(found->dump(), decode_json(body).dump());
    // The comparison above decodes both sides, so a decoder that sorted members would pass it.
    // Listing the keys checks the received order on its own.
    std::vector<std::string> order;
    for (const auto& item : found->items()) order.push_back(item.key());
    EXPECT_EQ(order, (std::vector<std::string>{"notes", "version", "extra", "path", "sha256",
                                               "size", "z"}));
    EXPECT_EQ((*found)["notes"], "Corrigé « vite »");
}

TEST_F(ReleaseCheck, AtMost8192Bytes) {
    std::string body = release_of("0.1.13").dump();
    body.resize(8192, ' ');  // blanks after the value are still one JSON text
    publish(body);
    EXPECT_TRUE(check());
    body.push_back(' ');
    publish(body);
    try {
        check();
        FAIL() << "accepted 8193 bytes";
    } catch (const ValueError& error) {
        EXPECT_STREQ(error.what(), "Description de mise à jour trop volumineuse.");
    }
}

TEST_F(ReleaseCheck, AnEndlessReplyIsCutOff) {
    // Reading on would never end: the check must stop after 8193 bytes and hang up,
    // which the server sees as a write that fails.
    std::atomic<bool> refused{false};
    server.get("/endless/api/updates/windows",
               [&](const httplib::Request&, httplib::Response& response) {
                   response.set_chunked_content_provider(
                       "application/json", [&](std::size_t, httplib::DataSink& sink) {
                           // One block already exceeds the limit. Writes may still succeed while
                           // socket buffers have room, so the provider goes on until one fails.
                           const std::string block(65536, ' ');
                           if (!sink.write(block.data(), block.size())) refused = true;
                           return !refused.load();
                       });
               });
    try {
        check_release(site_at(server.origin() + "/endless"));
        FAIL() << "accepted";
    } catch (const ValueError& error) {
        EXPECT_STREQ(error.what(), "Description de mise à jour trop volumineuse.");
    }
    // check_release can throw before the server notices the closed connection, so the flag is
    // polled, for 30 seconds at most.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!refused && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(refused);
}

TEST_F(ReleaseCheck, FailuresOfTheExchangeAndOfTheContent) {
    server.get("/moved/api/updates/windows",
               [](const httplib::Request&, httplib::Response& response) {
                   response.status = 301;
                   response.set_header("Location", "/elsewhere");
               });
    server.get("/elsewhere", [](const httplib::Request&, httplib::Response& response) {
        response.set_content("{}", "application/json");
    });
    try {
        check_release(site_at(server.origin() + "/moved"));
        FAIL() << "redirect followed or accepted";
    } catch (const HttpStatusError& error) {
        EXPECT_EQ(error.status(), 301);
    }
    // The status shows the 301 was reported; the count shows that the target was never requested.
    EXPECT_EQ(server.count("/elsewhere"), 0u);

    EXPECT_THROW(check_release(site_at(server.origin() + "/nowhere")), HttpStatusError);

    publish("{\"version\": ");
    EXPECT_THROW(check(), ValueError);
    // Version and path stay valid, so the digest rule is the one that answers.
    Json bad = release_of("0.1.13");
    bad["sha256"] = "ABC";
    publish(bad.dump());
    try {
        check();
        FAIL() << "accepted";
    } catch (const ValueError& error) {
        EXPECT_STREQ(error.what(), "Empreinte de mise à jour invalide.");
    }
}

TEST_F(ReleaseCheck, ByteOrderMarksAndUtf16) {
    const std::string text = release_of("0.1.13").dump();
    publish("\xEF\xBB\xBF" + text);
    EXPECT_TRUE(check());
    std::string utf16 = "\xFF\xFE";
    // The text is pure ASCII, so a zero byte after each character yields little-endian UTF-16, as
    // the FF FE mark announces: "{" becomes 7B 00.
    for (char c : text) {
        utf16 += c;
        utf16 += '\0';
    }
    publish(utf16);
    const auto found = check();
    ASSERT_TRUE(found);
    EXPECT_EQ((*found)["version"], "0.1.13");
}

}  // namespace
}  // namespace korvalt::updates
