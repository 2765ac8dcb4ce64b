// The release description's rules as tables of cases, and the release check against a
// real server on 127.0.0.1.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/errors.hpp"
#include "sync/json.hpp"
#include "tests/support/loopback_server.hpp"
#include "updates/release.hpp"

namespace korvalt::updates {
namespace {

using test::LoopbackServer;

// Covers both halves of the update check: the rules for a release description, called directly on
// JSON values, and check_release fetching such a description from a loopback HTTP server. The rule
// cases begin with a valid release, damage it and compare the text of the ValueError. The server
// cases go through a fixture whose publish() sets the body that the next check() downloads. The
// same rules are then seen end to end, since a downloaded description with a bad digest gives the
// digest message.
constexpr const char* DIGEST = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// Builds the path from the version's own text, so the result is valid for every accepted spelling:
// 0.01.13 gives a path containing 0.01.13. Cases that replace the version afterwards leave the old
// path in place.
Json release_of(const std::string& version) {
    Json release = Json::object();
    release["version"] = version;
    release["path"] = "/downloads/Korvalt-Sync-" + version + "-Windows-x64.msi";
    release["sha256"] = DIGEST;
    release["size"] = 1024;
    return release;
}

// Sets the origin and leaves the other members of UpdateSite at their defaults.
UpdateSite site_at(const std::string& origin) {
    UpdateSite site;
    site.origin = origin;
    return site;
}

// Gives "" for an accepted value and the error text for a refused one, so one table can hold both.
// Only ValueError is caught; another exception would fail the test.
std::string message_of(const Json& value) {
    try {
        validate_release(value);
        return "";
    } catch (const ValueError& error) {
        return error.what();
    }
}

TEST(VersionTuple, TheVersionFormat) {
    EXPECT_EQ(version_tuple("0.1.12"), (Version{0, 1, 12}));
    EXPECT_EQ(version_tuple("0.01.012"), (Version{0, 1, 12}));
    // The largest group has five digits, and a group of zeros reads as 0. One more digit, as in
    // 0.1.123456, is refused.
    EXPECT_EQ(version_tuple("99999.00000.7"), (Version{99999, 0, 7}));
    const Json refused[] = {"0.1",
                            "0.1.12.1",
                            "v0.1.12",
                            "0.1.123456",
                            " 0.1.12",
                            "0.1.12\n",
                            "0.1.12 ",
                            "0..1",
                            "0.1.",
                            ".0.1.2",
                            "+0.1.1",
                            "0.-1.1",
                            "0,1,12",
                            "",
                            "0.1.1a",
                            "\xef\xbc\x90.1.1",  // a full-width digit
                            12,
                            0.1,
                            nullptr,
                            Json::array({0, 1, 12})};
    for (const auto& value : refused) {
        SCOPED_TRACE(value.dump());
        try {
            version_tuple(value);
            // Records the failure without leaving the loop, so the values after it are still
            // tried.
            ADD_FAILURE() << "accepted";
        } catch (const ValueError& error) {
            EXPECT_STREQ(error.what(), "Version de mise à jour invalide.");
        }
    }
}

TEST(VersionTuple, OrderedGroupByGroup) {
    // Groups compare as numbers: 9 is below 12, although "9" sorts after "12" as text.
    EXPECT_LT(version_tuple("0.1.9"), version_tuple("0.1.12"));
    // An earlier group decides before a later one is looked at: 2 beats 1, whatever 99 says.
    EXPECT_GT(version_tuple("0.2.0"), version_tuple("0.1.99"));
    EXPECT_GT(version_tuple("1.0.0"), version_tuple("0.99999.99999"));
    EXPECT_EQ(version_tuple("0.01.13"), version_tuple("0.1.13"));
}

TEST(ValidateRelease, RulesInOrder) {
    const std::string VERSION_BAD = "Version de mise à jour invalide.";
    const std::string PATH_BAD = "Adresse de mise à jour invalide.";
    const std::string DIGEST_BAD = "Empreinte de mise à jour invalide.";
    const std::string SIZE_BAD = "Taille de mise à jour invalide.";
    // Adds or replaces one member of a fresh valid release, so the message can be traced to that
    // member.
    auto with = [](const char* member, Json value) {
        Json release = release_of("0.1.13");
        release[member] = std::move(value);
        return release;
    };
    auto without = [](const char* member) {
        Json release = release_of("0.1.13");
        release.erase(member);
        return release;
    };
    // With both members wrong, the table expects the version message, which fixes the order of
    // those two checks.
    Json bad_version_and_size = with("version", "0.1");
    bad_version_and_size["size"] = 0;
    struct Case {
        Json release;
        std::string message;  // empty: accepted
    };
    // The size rows test both ends of the range: 1 and MAX_INSTALLER pass, 0 and MAX_INSTALLER + 1
    // do not. A boolean, a floating-point 5.0 and the text "5" are refused for their type. The
    // digest rows cover an upper-case letter, 63 and 65 characters, and a letter that is not
    // hexadecimal.
    const Case cases[] = {
        {release_of("0.1.13"), ""},
        {release_of("0.01.13"), ""},
        {Json::array(), "Description de mise à jour invalide."},
        {"texte", "Description de mise à jour invalide."},
        {nullptr, "Description de mise à jour invalide."},
        {without("version"), VERSION_BAD},
        {with("version", 13), VERSION_BAD},
        {bad_version_and_size, VERSION_BAD},
        {without("path"), PATH_BAD},
        {with("path", "/downloads/../Korvalt-Sync-0.1.13-Windows-x64.msi"), PATH_BAD},
        {with("path", "https://ailleurs.example/Korvalt-Sync-0.1.13-Windows-x64.msi"), PATH_BAD},
        {with("path", Json::array()), PATH_BAD},
        {without("sha256"), DIGEST_BAD},
        {with("sha256", "0123456789ABCDEF0123456789abcdef0123456789abcdef0123456789abcdef"),
         DIGEST_BAD},
        {with("sha256", std::string(DIGEST).substr(1)), DIGEST_BAD},
        {with("sha256", std::string(DIGEST) + "0"), DIGEST_BAD},
        {with("sha256", std::string(63, 'a') + "g"), DIGEST_BAD},
        {without("size"), SIZE_BAD},
        {with("size", 0), SIZE_BAD},
        {with("size", -1), SIZE_BAD},
        {with("size", MAX_INSTALLER + 1), SIZE_BAD},
        {with("size", true), SIZE_BAD},
        {with("size", 5.0), SIZE_BAD},
        {with("size", "5"), SIZE_BAD},
        {with("size", 1), ""},
        {with("size", MAX_INSTALLER), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.release.dump());
        EXPECT_EQ(message_of(c.release), c.message);
    }
    // A version with leading zeros must be repeated as written in the path.
    Json zeros = release_of("0.01.13");
    // Only the zero is dropped, and both spellings give the same tuple, so this fails solely if
    // the path is compared with the version as text.
    zeros["path"] = "/downloads/Korvalt-Sync-0.1.13-Windows-x64.msi";
    EXPECT_EQ(message_of(zeros), PATH_BAD);
    // Numbers written with a fraction or an exponent are not integers, as they came.
    for (const char* size : {"5.0", "5e0", "1E3"}) {
        Json decoded = decode_json(R"({"version": "0.1.13", "path": "/downloads/Korvalt-Sync-)"
                                   R"(0.1.13-Windows-x64.msi", "sha256": ")" +
                                   std::string(DIGEST) + R"(", "size": )" + size + "}");
        EXPECT_EQ(message_of(decoded), SIZE_BAD) << size;
    }
}

TEST(ValidateRelease, ReturnsTheSameDescription) {
    Json release = release_of("0.1.13");
    release["notes"] = "Améliorations";
    // Compares addresses, so returning an equal copy would not be enough.
    EXPECT_EQ(&validate_release(release), &release);
}

// A public site whose release description is whatever the case says.
class ReleaseCheck : public testing::Test {
  protected:
    // Handlers run on the server's side while the test changes the body, so both take mutex_. The
    // new body serves every later request until the next call.
    void publish(std::string body) {
        std::lock_guard lock(mutex_);
        body_ = std::move(body);
    }
    // Makes a new request on each call. An empty optional means no newer release; failures arrive
    // as exceptions.
    std::optional<Json> check() { return check_release(site_at(server.origin())); }

    LoopbackServer server;
    std::mutex mutex_;
    std::string body_;

    void SetUp() override {
        // Registered before each test body. The path is what check_release adds to the origin, so
        // a prefixed origin leads to other routes on the same server.
        server.get("/api/updates/windows",
                   [this](const httplib::Request&, httplib::Response& response) {
                       std::lock_guard lock(mutex_);
                       response.set_content(body_, "application/json");
                   });
    }
};

TEST_F(ReleaseCheck, OnlyANewerReleaseIsOffered) {
    // ASSERT_TRUE stops the test before an empty optional could be dereferenced on the next line.
    for (const char* version : {"0.1.13", "1.0.0", "0.01.13"}) {
        publish(release_of(version).dump());
        const auto found = check();
        ASSERT_TRUE(found) << version;
        EXPECT_EQ((*found)["version"], version);
    }
    // The first two equal 0.1.12 and the others are lower, 0.0.99999 because its second group is
    // 0. None may be offered.
    for (const char* version : {"0.1.12", "0.01.012", "0.1.9", "0.0.99999"}) {
        publish(release_of(version).dump());
        EXPECT_FALSE(check()) << version;
    }
    // The server has recorded the requests made by the loops above; the first is enough to check
    // the method, the headers and the empty body.
    const auto requests = server.requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].header("Accept"), "application/json");
    EXPECT_FALSE(requests[0].has_header("Authorization"));
    EXPECT_EQ(requests[0].body, "");
}

TEST_F(ReleaseCheck, TheDescriptionComesBackAsReceived) {
    // Mixes escapes, a nested object, an array and a null around the required members, to show
    // that extra members survive the check.
    const std::string body =
        R"({"notes": "Corrigé \u00ab vite \u00bb", "version": "0.1.13", "extra": {"b": 1, "a": [2]},)"
        R"( "path": "/downloads/Korvalt-Sync-0.1.13-Windows-x64.msi", "sha256": ")" +
        std::string(DIGEST) + R"(", "size": 1024, "z": null})";
    publish(body);
    const auto found = check();
    ASSERT_TRUE(found);
    EXPECT_EQ(found->dump(), decode_json(body).dump());
    // Both sides of the dump comparison pass through the decoder, so a reordering there would go
    // unnoticed; the explicit list catches it.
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
    // Byte 8193 is only a blank, so the refusal comes from the length and not from the JSON.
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
                           // Far larger than the limit, so the first block is already too much.
                           // Socket buffers can still take some writes after that, hence the
                           // repetition until one fails.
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
    // The client's exception may come before the server's failed write, so the test waits for it,
    // but gives up after 30 seconds instead of hanging.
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
    // A working target: if the redirect were followed, the request would be counted here.
    server.get("/elsewhere", [](const httplib::Request&, httplib::Response& response) {
        response.set_content("{}", "application/json");
    });
    try {
        check_release(site_at(server.origin() + "/moved"));
        FAIL() << "redirect followed or accepted";
    } catch (const HttpStatusError& error) {
        EXPECT_EQ(error.status(), 301);
    }
    EXPECT_EQ(server.count("/elsewhere"), 0u);

    // No route is registered under this prefix, so the error status must surface as an exception
    // and not as "no newer release".
    EXPECT_THROW(check_release(site_at(server.origin() + "/nowhere")), HttpStatusError);

    // Truncated JSON raises the same exception type as a broken rule.
    publish("{\"version\": ");
    EXPECT_THROW(check(), ValueError);
    // Version and path remain valid, so checking gets as far as the digest.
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
    // Works because the text is ASCII: each character is the low byte of a UTF-16 unit and the
    // zero its high byte, in the little-endian order that FF FE declares.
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
