// The reference service over real HTTP on loopback, driven by the engine's own
// request, pairing and sync functions.
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <cctype>
#include <filesystem>
#include <string>

#include "platform/errors.hpp"
#include "service/reference_service.hpp"
#include "sync/crypto.hpp"
#include "sync/pairing.hpp"
#include "sync/request.hpp"
#include "sync/sync_loop.hpp"
#include "tests/support/pairing_stand_in.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/test_ca.hpp"

namespace korvalt::service {
namespace {

using test::TempDir;

// Each call gives a different token, so one service can hold several devices. Pairing sends the
// service sha256_hex(token); later requests carry the token itself as bearer.
std::string new_token() {
    return random_hex(32);
}

// Options with the defaults, changed by `change`.
template <class Change>
ServiceOptions with(Change change) {
    ServiceOptions options;
    change(options);
    return options;
}

ServiceOptions ratings_from(const std::filesystem::path& file) {
    // Capturing `file` by reference is enough: with() runs the lambda before ratings_from returns.
    return with([&](auto& o) { o.ratings_file = file; });
}

// Status and error member of a request that must fail with an HTTP status.
std::pair<int, Json> refusal(std::string_view origin, std::string_view path,
                             std::optional<std::string_view> token,
                             std::optional<std::string_view> data) {
    // Catches HttpStatusError alone, so a connection failure escapes and fails the test instead of
    // passing for a refusal. The body goes through decode_json, which makes a JSON error body part
    // of what callers check.
    try {
        request(origin, path, token, data);
    } catch (const HttpStatusError& error) {
        return {error.status(), decode_json(error.body())};
    }
    // ADD_FAILURE does not leave the function. The status 0 returned next equals no status that
    // the callers expect, so their own checks fail too.
    ADD_FAILURE() << "request to " << path << " succeeded";
    return {0, Json()};
}

// Pairs `token` as the player does: the service's page is fetched and its button
// pressed, all over HTTP, while the engine polls.
Json pair_device(const ReferenceService& service, const std::string& token) {
    // associate() drives both callbacks: open_page receives the pairing URL and stores its code,
    // then pause runs after a poll that found the device unpaired and presses the button with that
    // code. The next poll must succeed, hence exactly one pause.
    httplib::Client browser(service.origin());
    std::string code;
    int pauses = 0;
    auto open_page = [&](const std::string& url) {
        code = test::pairing_code(url);
        // The client is already bound to the origin, so that part is cut off and only the path and
        // query are requested.
        auto page = browser.Get(url.substr(service.origin().size()));
        // ASSERT_TRUE returns from this lambda only; it keeps `page` from being dereferenced when
        // no reply came, and associate() carries on.
        ASSERT_TRUE(page);
        EXPECT_EQ(page->status, 200);
        EXPECT_NE(page->body.find("action=\"/pair/confirm\""), std::string::npos);
    };
    auto pause = [&](double seconds) {
        EXPECT_EQ(seconds, 3);
        // Returning false lets the polling go on. A second pause means that the confirmation had
        // no effect, so true is returned to give up rather than poll on.
        if (++pauses == 1) {
            auto confirmed = browser.Post("/pair/confirm", httplib::Params{{"code", code}});
            EXPECT_TRUE(confirmed && confirmed->status == 200);
            return false;
        }
        ADD_FAILURE() << "still unpaired after the confirmation";
        return true;
    };
    auto reply = associate(service.origin(), token, open_page, pause);
    EXPECT_EQ(pauses, 1) << "the first poll precedes the confirmation and must see 401";
    // Without a reply this is a null Json, on which the callers' value() or at() throws; callers
    // that ignore the result rely on their later requests to notice.
    return reply.value_or(Json());
}

TEST(ReferenceService, PairingThroughTheConfirmPageMakesTheTokenKnown) {
    ReferenceService service;
    const std::string token = new_token();
    EXPECT_FALSE(linked(service.origin(), token));

    // Asking linked() before and after shows that the pairing made the difference, not the mere
    // existence of the token.
    const Json me = pair_device(service, token);
    EXPECT_EQ(me.value("paired", false), true);
    EXPECT_EQ(me.at("ratings"), sample_ratings());
    EXPECT_TRUE(linked(service.origin(), token));
    EXPECT_FALSE(linked(service.origin(), new_token())) << "another device stays unpaired";
}

TEST(ReferenceService, AutoConfirmPairsOnTheFirstVisitAndUsesTheCodeUp) {
    ReferenceService service(with([](auto& o) { o.auto_confirm = true; }));
    httplib::Client browser(service.origin());
    // Kept outside the lambda so that the same link can be visited a second time after the
    // pairing.
    std::string path;
    auto open_page = [&](const std::string& url) {
        path = url.substr(service.origin().size());
        auto page = browser.Get(path);
        ASSERT_TRUE(page);
        EXPECT_EQ(page->status, 200);
        EXPECT_NE(page->body.find("Appareil associé"), std::string::npos);
    };
    // The visit itself confirms, so the first poll must already succeed. If it does not, returning
    // true ends the wait after the failure is recorded.
    auto no_pause = [](double) -> bool {
        ADD_FAILURE() << "paired at once: no poll should wait";
        return true;
    };
    const std::string token = new_token();
    EXPECT_TRUE(associate(service.origin(), token, open_page, no_pause).has_value());

    // The code was spent by the first visit: the same link now gives 404, with one message for
    // unknown, used and expired codes.
    auto again = browser.Get(path);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->status, 404);
    EXPECT_NE(again->body.find("inconnu, déjà utilisé ou expiré"), std::string::npos);
}

TEST(ReferenceService, PairingStartRefusesAnythingButALowercaseHexDigest) {
    ReferenceService service;
    const std::string digest = sha256_hex(new_token());
    std::string upper = digest;
    // The cast to unsigned char is needed because std::toupper is undefined for negative char
    // values.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // The first four differ in length (0, 63, 65 and 65 characters). The last three are 64 long,
    // so a length check alone would let them through: capitals, a letter beyond f, and a NUL that
    // C-string handling would cut off.
    const std::string bad_bodies[] = {
        "",
        digest.substr(1),
        digest + "0",
        digest + "\n",
        upper,
        std::string(64, 'g'),
        std::string(63, 'a') + '\0',
    };
    for (const auto& body : bad_bodies) {
        SCOPED_TRACE(body);
        auto [status, reply] = refusal(service.origin(), "/api/pair/start", std::nullopt, body);
        EXPECT_EQ(status, 400);
        EXPECT_TRUE(reply.contains("error") && reply["error"].is_string());
    }
    // The unaltered digest is accepted on the same service, so the refusals above come from the
    // bodies and not from the endpoint.
    const Json reply = request(service.origin(), "/api/pair/start", std::nullopt, digest);
    EXPECT_TRUE(reply.at("url").get<std::string>().starts_with(service.origin() + "/pair?code="));
}

TEST(ReferenceService, UnpairedCallersGet401OnEveryBearerEndpoint) {
    ReferenceService service;
    const std::string pending = new_token();  // pairing started, never confirmed
    // Leaves a digest known to the service but unconfirmed, which must count for no more than an
    // unknown one.
    request(service.origin(), "/api/pair/start", std::nullopt, sha256_hex(pending));
    const std::string paired = new_token();
    pair_device(service, paired);

    struct Case {
        const char* what;
        std::optional<std::string> token;
    };
    const Case cases[] = {
        {"no token", std::nullopt},
        {"unknown token", new_token()},
        {"pairing not confirmed", pending},
        // What the service stores must not open the door by itself.
        {"the stored digest used as a token", sha256_hex(paired)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The optional string is turned into an optional view by hand. The view points into
        // `cases`, which outlives both requests.
        std::optional<std::string_view> token;
        if (c.token) token = *c.token;
        EXPECT_EQ(refusal(service.origin(), "/api/me", token, std::nullopt).first, 401);
        auto [status, reply] = refusal(service.origin(), "/api/sync", token, "save");
        EXPECT_EQ(status, 401);
        EXPECT_TRUE(reply.contains("error"));
    }
    // All four attempts sent a body to /api/sync; none may be counted as an upload.
    EXPECT_EQ(service.upload_count(), 0u);

    httplib::Client client(service.origin());
    // Same token, other scheme: the 401 here and the 200 below differ by the word before the token
    // alone.
    auto basic = client.Get("/api/me", {{"Authorization", "Basic " + paired}});
    ASSERT_TRUE(basic);
    EXPECT_EQ(basic->status, 401) << "only a bearer token identifies a device";
    auto bearer = client.Get("/api/me", {{"Authorization", "Bearer " + paired}});
    ASSERT_TRUE(bearer);
    EXPECT_EQ(bearer->status, 200);
}

TEST(ReferenceService, KeepsTheLastUploadOfEachDeviceByteForByte) {
    ReferenceService service;
    const std::string token = new_token();
    pair_device(service, token);
    const std::string digest = sha256_hex(token);
    // No upload yet is an empty optional, distinct from the empty string that an empty save leaves
    // further down.
    EXPECT_FALSE(service.last_upload(digest).has_value());

    // The length is given because the text holds a NUL: 7 letters, 3 raw bytes, 5 characters of "
    // = {}" and CR LF make 17. Without it the string would end after "Korvalt", and the test would
    // miss truncation.
    const std::string binary("Korvalt\0\xff\xfe = {}\r\n", 17);
    const Json rows = Json::parse(R"([{"region": 2, "name": "Ab", "rating": 10, "played": 3}])");
    // Replaces the ratings while the service runs; the reply to the next upload must already carry
    // them.
    service.set_ratings(rows);
    const Json reply = request(service.origin(), "/api/sync", token, binary);
    EXPECT_EQ(reply.at("ratings"), rows);
    EXPECT_EQ(service.last_upload(digest), binary);

    // Data that is present but empty is still an upload: it replaces the binary one and raises the
    // count to 2.
    request(service.origin(), "/api/sync", token, "");
    EXPECT_EQ(service.last_upload(digest), "") << "an empty save is an upload too";
    EXPECT_EQ(service.upload_count(), 2u);
}

TEST(ReferenceService, AcceptsEightMebibytesAndRefusesOneByteMore) {
    ReferenceService service;
    const std::string token = new_token();
    pair_device(service, token);
    const std::string digest = sha256_hex(token);

    // Filled with x, and the refused body with y, so that a wrong replacement would show in the
    // content as well as in the size.
    const std::string largest(MAX_UPLOAD, 'x');
    request(service.origin(), "/api/sync", token, largest);
    EXPECT_EQ(service.last_upload(digest)->size(), MAX_UPLOAD);

    auto [status, reply] =
        refusal(service.origin(), "/api/sync", token, std::string(MAX_UPLOAD + 1, 'y'));
    EXPECT_EQ(status, 413);
    EXPECT_TRUE(reply.contains("error"));
    EXPECT_EQ(service.last_upload(digest), largest) << "a refused upload replaces nothing";
    // One upload was accepted and one refused; the refused one must not be counted.
    EXPECT_EQ(service.upload_count(), 1u);
}

TEST(ReferenceService, TheSyncLoopUploadsTheSaveAndRewritesOnlineLua) {
    TempDir dir;
    const auto save = dir / "WTF/Account/DEMO/SavedVariables/Korvalt.lua";
    const auto cache = dir / "Interface/AddOns/Korvalt/Online.lua";
    test::write_file(save, "KorvaltDB = { duels = 3 }\n");
    test::write_file(cache, "-- Korvalt companion cache.\nlocal _, D = ...\nD.online = {}\n");
    // Sets the save's modification time one minute back, so the loop does not meet a file written
    // at this very moment.
    std::filesystem::last_write_time(
        save, std::filesystem::file_time_type::clock::now() - std::chrono::minutes(1));

    ReferenceService service;
    service.set_ratings(Json::parse(R"([{"region": 2, "name": "Ab", "rating": 10, "played": 3}])"));
    const std::string token = new_token();
    pair_device(service, token);

    std::vector<std::string> statuses;
    // The call runs on the test's own thread and has to return by itself: the pause callback
    // answers false each time and never asks it to stop.
    sync_loop(
        service.origin(), token, save, cache, true, [](double) { return false; },
        [&](const std::string& message, bool error) {
            EXPECT_FALSE(error) << message;
            statuses.push_back(message);
        });
    // Must be an ASSERT, since statuses[1] is read next and would be out of range with fewer
    // messages.
    ASSERT_EQ(statuses.size(), 2u);
    EXPECT_NE(statuses[1].find("Sauvegarde confirmée par le serveur."), std::string::npos);
    EXPECT_EQ(service.last_upload(sha256_hex(token)), "KorvaltDB = { duels = 3 }\n");
    // The cache keeps its text and gains one line per row. Region 2 becomes the "2:" prefix, the
    // name "Ab" is written as decimal byte escapes (A is 65, b is 98), and phoenix is 0 because
    // the row has no such member.
    EXPECT_EQ(test::read_file(cache),
              "-- Korvalt companion cache.\nlocal _, D = ...\nD.online = {}\n"
              "D.online[\"2:\" .. D.key(\"\\065\\098\")] = { rating = 10, played = 3, phoenix = 0 "
              "}\n");
}

TEST(ReferenceService, EchoedCodesAreEscapedInEveryPage) {
    ReferenceService service;
    httplib::Client browser(service.origin());
    // Holds all five characters that matter in HTML text and attributes: <, >, double quote, & and
    // the apostrophe.
    const std::string code = "<script>alert(\"x\")</script>&'";
    const std::string escaped = "&lt;script&gt;alert(&quot;x&quot;)&lt;/script&gt;&amp;&#39;";

    // The query and the form are percent-encoded by the client, so the service decodes the same
    // raw code on both routes, and both pages must escape it.
    auto page = browser.Get(httplib::append_query_params("/pair", {{"code", code}}));
    auto confirm = browser.Post("/pair/confirm", httplib::Params{{"code", code}});
    for (const auto* reply : {&page, &confirm}) {
        ASSERT_TRUE(*reply);
        EXPECT_EQ((*reply)->status, 404);
        EXPECT_EQ((*reply)->get_header_value("Content-Type"), "text/html; charset=utf-8");
        EXPECT_NE((*reply)->body.find(escaped), std::string::npos);
        EXPECT_EQ((*reply)->body.find("<script>"), std::string::npos);
    }

    // A missing code is a malformed request, 400, unlike the 404 for a code that is given but
    // unknown.
    auto missing = browser.Get("/pair");
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->status, 400);
}

TEST(ReferenceService, PairingCodesExpireAfterTenMinutes) {
    // Atomic because the service reads the clock while answering on another thread than the one
    // that moves it. Declared before the service, together with `start`, since the clock refers to
    // both for as long as the service lives.
    std::atomic<int> minutes{0};
    const auto start = std::chrono::steady_clock::now();
    ReferenceService service(
        with([&](auto& o) { o.clock = [&] { return start + std::chrono::minutes(minutes); }; }));
    httplib::Client browser(service.origin());

    auto start_pairing = [&](const std::string& token) {
        const Json reply =
            request(service.origin(), "/api/pair/start", std::nullopt, sha256_hex(token));
        return test::pairing_code(reply.at("url").get<std::string>());
    };
    const std::string late = new_token();
    const std::string in_time = new_token();
    const std::string late_code = start_pairing(late);
    minutes = 1;
    const std::string in_time_code = start_pairing(in_time);

    // The limit itself is already too late: the first code is 10 - 0 = 10 minutes old and expired,
    // the second 10 - 1 = 9 and still valid.
    minutes = 10;  // ten minutes after the first start, nine after the second
    auto expired = browser.Get("/pair?code=" + late_code);
    ASSERT_TRUE(expired);
    EXPECT_EQ(expired->status, 404);
    // confirm() checks the age itself, so an expired code cannot pair a device even when the page
    // is bypassed.
    EXPECT_FALSE(service.confirm(late_code));
    auto valid = browser.Get("/pair?code=" + in_time_code);
    ASSERT_TRUE(valid);
    EXPECT_EQ(valid->status, 200);
    EXPECT_TRUE(service.confirm(in_time_code));

    EXPECT_FALSE(linked(service.origin(), late));
    EXPECT_TRUE(linked(service.origin(), in_time));
}

TEST(ReferenceService, GuidePageAndUnknownPaths) {
    ReferenceService service;
    httplib::Client client(service.origin());
    auto guide = client.Get("/guide/synchronisation");
    ASSERT_TRUE(guide);
    EXPECT_EQ(guide->status, 200);
    EXPECT_EQ(guide->get_header_value("Content-Type"), "text/html; charset=utf-8");
    EXPECT_NE(guide->body.find("<html lang=\"fr\">"), std::string::npos);
    EXPECT_NE(guide->body.find("Online.lua"), std::string::npos);

    // Unknown API paths answer in JSON too; refusal() decodes the body, so an HTML error page
    // would not do.
    auto [status, reply] = refusal(service.origin(), "/api/nothing", std::nullopt, std::nullopt);
    EXPECT_EQ(status, 404);
    EXPECT_TRUE(reply.contains("error"));
}

TEST(ReferenceService, AFixedPortInUseIsRefused) {
    ReferenceService first;
    // The port is taken from a running service, so it is certainly in use; the constructor must
    // throw rather than share it.
    EXPECT_THROW(ReferenceService(with([&](auto& o) { o.port = first.port(); })), RuntimeError);
    // Still the first service that answers on that port, every time.
    for (int i = 0; i < 4; ++i) {
        const Json reply =
            request(first.origin(), "/api/pair/start", std::nullopt, sha256_hex("t"));
        EXPECT_TRUE(reply.at("url").get<std::string>().starts_with(first.origin()));
    }
}

TEST(ReferenceService, RatingsComeFromAFileWhenGiven) {
    TempDir dir;
    test::write_file(dir / "rows.json",
                     R"([{"region": 5, "name": "Zed", "rating": 1, "played": 0}])");
    // Valid JSON of the wrong shape: the rows must be the top-level array, not a member of an
    // object.
    test::write_file(dir / "object.json", R"({"ratings": []})");
    test::write_file(dir / "broken.json", "[{");

    ReferenceService service(ratings_from(dir / "rows.json"));
    const std::string token = new_token();
    EXPECT_EQ(pair_device(service, token).at("ratings")[0].at("name"), "Zed");

    // The exception tells the cases apart: ValueError for content that is no list of rows or no
    // JSON, MissingFileError for an absent file. set_ratings() applies the same shape rule to a
    // service already running.
    EXPECT_THROW(ReferenceService(ratings_from(dir / "object.json")), ValueError);
    EXPECT_THROW(ReferenceService(ratings_from(dir / "broken.json")), ValueError);
    EXPECT_THROW(ReferenceService(ratings_from(dir / "absent.json")), MissingFileError);
    EXPECT_THROW(service.set_ratings(Json::object()), ValueError);
}

TEST(ReferenceService, ServesHttpsWithATrustedCertificateForItsHostName) {
    TempDir dir;
    const test::TestCa ca = test::make_test_ca(dir.path());
    ReferenceService service(with([&](auto& o) {
        o.host_name = "localhost";
        o.cert_file = ca.localhost_cert;
        o.key_file = ca.server_key;
    }));
    ASSERT_TRUE(service.origin().starts_with("https://localhost:"));

    // Trusts the test authority. pair_device() has no way to pass an Opener, so the pairing steps
    // are made one by one with request_with().
    const Opener trusting(ca.ca_cert);
    constexpr std::chrono::seconds TIMEOUT{20};
    const std::string token = new_token();
    const Json started = request_with(trusting, TIMEOUT, service.origin(), "/api/pair/start",
                                      std::nullopt, sha256_hex(token));
    const std::string url = started.at("url").get<std::string>();
    EXPECT_TRUE(url.starts_with(service.origin() + "/pair?code="));
    try {
        request_with(trusting, TIMEOUT, service.origin(), "/api/me", token);
        ADD_FAILURE() << "unpaired device accepted";
    } catch (const HttpStatusError& error) {
        EXPECT_EQ(error.status(), 401);
    }
    // Confirms directly on the object instead of through the page; the same token that just got
    // 401 must then get the ratings.
    ASSERT_TRUE(service.confirm(test::pairing_code(url)));
    EXPECT_EQ(request_with(trusting, TIMEOUT, service.origin(), "/api/me", token).at("ratings"),
              sample_ratings());

    // The system's store does not know the test authority: the TLS check must fail.
    const Opener system_store;
    // The device is paired by now, so only the certificate can stop this request. An HTTP status
    // would mean that the TLS handshake had succeeded, hence a failure as well; NetworkError is
    // the expected end.
    try {
        request_with(system_store, TIMEOUT, service.origin(), "/api/me", token);
        ADD_FAILURE() << "an untrusted certificate was accepted";
    } catch (const HttpStatusError&) {
        ADD_FAILURE() << "an untrusted certificate was accepted";
    } catch (const NetworkError&) {
    }
}

TEST(ReferenceService, RefusesACertificateWithoutItsKey) {
    TempDir dir;
    const test::TestCa ca = test::make_test_ca(dir.path());
    // A certificate without a key is a contradiction in the options, reported as ValueError.
    EXPECT_THROW(ReferenceService(with([&](auto& o) { o.cert_file = ca.localhost_cert; })),
                 ValueError);
    // This file exists but holds no certificate. With both options set, the error comes from
    // loading it and is a RuntimeError instead.
    test::write_file(dir / "empty.pem", "");
    EXPECT_THROW(ReferenceService(with([&](auto& o) {
                     o.cert_file = dir / "empty.pem";
                     o.key_file = ca.server_key;
                 })),
                 RuntimeError);
}

}  // namespace
}  // namespace korvalt::service
