// The bounds on what the reference service keeps, reached over real HTTP on loopback
// with lowered limits and a clock that the tests move by hand: pending pairings are
// refused when full, paired devices and uploads push out the oldest, the ranked lobby
// reuses the place of a lapsed player and refuses sessions beyond its bound.
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/errors.hpp"
#include "service/reference_service.hpp"
#include "sync/crypto.hpp"
#include "sync/request.hpp"
#include "tests/support/pairing_stand_in.hpp"

namespace korvalt::service {
namespace {

using std::chrono::minutes;

constexpr const char* RANKED = "/api/ranked/session";

// A service on loopback whose clock stands still until `advance`.
struct Service {
    std::atomic<int> elapsed_minutes{0};
    const std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    std::unique_ptr<ReferenceService> service;

    explicit Service(const ServiceLimits& limits) {
        ServiceOptions options;
        options.limits = limits;
        options.clock = [this] { return start + minutes(elapsed_minutes.load()); };
        service = std::make_unique<ReferenceService>(options);
    }
    void advance(minutes by) { elapsed_minutes += static_cast<int>(by.count()); }
    std::string origin() const { return service->origin(); }

    // Starts the pairing of a new token; returns the token and the pairing code.
    std::pair<std::string, std::string> start_pairing() {
        const std::string token = random_hex(32);
        const Json started = request(origin(), "/api/pair/start", std::nullopt, sha256_hex(token));
        const std::string url = started.at("url");
        return {token, test::pairing_code(url)};
    }
    std::string paired_token() {
        auto [token, code] = start_pairing();
        EXPECT_TRUE(service->confirm(code));
        return token;
    }
    bool is_paired(const std::string& token) {
        try {
            request(origin(), "/api/me", token);
            return true;
        } catch (const HttpStatusError& error) {
            EXPECT_EQ(error.status(), 401);
            return false;
        }
    }
};

// Status and body of a request that must be refused.
struct Refusal {
    int status = 0;
    Json body;
};
Refusal refusal(const std::string& origin, const std::string& path,
                std::optional<std::string> token, std::optional<std::string> body) {
    try {
        request(origin, path, token, body);
    } catch (const HttpStatusError& error) {
        return {error.status(), decode_json(error.body())};
    }
    ADD_FAILURE() << "request to " << path << " succeeded";
    return {};
}

TEST(ServiceLimits, PendingPairingsBeyondTheLimitAreRefusedUntilOneEnds) {
    ServiceLimits limits;
    limits.pending_pairings = 3;
    Service s(limits);
    std::vector<std::pair<std::string, std::string>> started;
    for (int i = 0; i < 3; ++i) started.push_back(s.start_pairing());

    // Refused, with the time until the oldest expires; the pairings under way stay.
    httplib::Client client(s.origin());
    s.advance(minutes(4));
    auto full = client.Post("/api/pair/start", sha256_hex(random_hex(32)), "text/plain");
    ASSERT_TRUE(full);
    EXPECT_EQ(full->status, 503);
    EXPECT_EQ(
        decode_json(full->body),
        Json({{"error", "Trop d’associations sont en attente. Réessayez dans quelques minutes."}}));
    EXPECT_EQ(full->get_header_value("Retry-After"), "360");

    // A confirmed pairing makes room for one more.
    EXPECT_TRUE(s.service->confirm(started[0].second));
    EXPECT_TRUE(s.is_paired(started[0].first));
    const auto fourth = s.start_pairing();
    EXPECT_EQ(refusal(s.origin(), "/api/pair/start", std::nullopt, sha256_hex("x")).status, 503);

    // Expired pairings make room too, and only they go: the fourth, started later, stays.
    s.advance(minutes(6));
    const auto fifth = s.start_pairing();
    const auto sixth = s.start_pairing();
    EXPECT_EQ(refusal(s.origin(), "/api/pair/start", std::nullopt, sha256_hex("x")).status, 503);
    EXPECT_FALSE(s.service->confirm(started[1].second)) << "expired";
    for (const auto* pairing : {&fourth, &fifth, &sixth}) {
        EXPECT_TRUE(s.service->confirm(pairing->second));
        EXPECT_TRUE(s.is_paired(pairing->first));
    }
}

TEST(ServiceLimits, ANewDevicePushesOutTheDeviceUnusedTheLongest) {
    ServiceLimits limits;
    limits.paired_devices = 3;
    Service s(limits);
    const std::string first = s.paired_token();
    const std::string second = s.paired_token();
    request(s.origin(), "/api/sync", second, "second's save");
    const std::string third = s.paired_token();
    // The first is used again (any bearer request counts): the second is now the idlest.
    request(s.origin(), RANKED, first);

    const std::string fourth = s.paired_token();
    EXPECT_FALSE(s.is_paired(second));
    EXPECT_FALSE(s.service->last_upload(sha256_hex(second))) << "its upload goes with it";
    for (const auto* token : {&first, &third, &fourth}) EXPECT_TRUE(s.is_paired(*token));

    // Pairing again brings it back, in place of the next idlest (the first:
    // is_paired above used them in the order first, third, fourth).
    const std::string again = s.paired_token();
    EXPECT_FALSE(s.is_paired(first));
    for (const auto* token : {&third, &fourth, &again}) EXPECT_TRUE(s.is_paired(*token));
}

TEST(ServiceLimits, KeptUploadsMakeRoomByForgettingTheOldest) {
    ServiceLimits limits;
    limits.stored_uploads = 3;
    limits.stored_upload_bytes = 10;
    Service s(limits);
    std::vector<std::string> tokens;
    for (int i = 0; i < 4; ++i) tokens.push_back(s.paired_token());
    auto upload = [&](int device, const std::string& body) {
        const Json reply = request(s.origin(), "/api/sync", tokens[device], body);
        EXPECT_TRUE(reply.at("ratings").is_array()) << "acknowledged, kept or not";
    };
    auto kept = [&] {
        std::vector<std::optional<std::string>> all;
        for (const auto& token : tokens) all.push_back(s.service->last_upload(sha256_hex(token)));
        return all;
    };
    using Kept = std::vector<std::optional<std::string>>;

    upload(0, "aaa");
    upload(1, "bbb");
    upload(2, "ccc");
    upload(3, "d");  // a fourth upload: the oldest goes
    EXPECT_EQ(kept(), (Kept{std::nullopt, "bbb", "ccc", "d"}));
    upload(3, "dddd");  // replaces its own: 3 + 3 + 4 bytes, all fit
    EXPECT_EQ(kept(), (Kept{std::nullopt, "bbb", "ccc", "dddd"}));
    upload(1, "bbbbbb");  // 6 bytes: its own old one and then "ccc" make room
    EXPECT_EQ(kept(), (Kept{std::nullopt, "bbbbbb", std::nullopt, "dddd"}));
    upload(0, "aaaaaaaaaaa");  // larger than all the room: acknowledged, not kept
    EXPECT_EQ(kept(), (Kept{std::nullopt, "bbbbbb", std::nullopt, "dddd"}));
    EXPECT_EQ(s.service->upload_count(), 7u) << "every accepted upload counts";
}

TEST(ServiceLimits, AFullLobbyTakesInANewPlayerOnlyInThePlaceOfALapsedOne) {
    ServiceLimits limits;
    limits.lobby_players = 3;
    Service s(limits);
    std::vector<std::string> tokens;
    for (int i = 0; i < 5; ++i) tokens.push_back(s.paired_token());
    auto available = [&](int player, const std::string& name) {
        return request(s.origin(), RANKED, tokens[player],
                       "action=available&region=2&name=" + name);
    };
    available(0, "Ana");
    s.advance(minutes(10));
    available(1, "Bo");
    available(2, "Cy");

    const Refusal full =
        refusal(s.origin(), RANKED, tokens[3], "action=available&region=2&name=Dee");
    EXPECT_EQ(full.status, 503);
    EXPECT_EQ(full.body, Json({{"error",
                                "Trop de joueurs sont inscrits en ce moment. Réessaie "
                                "dans un instant."}}));
    EXPECT_TRUE(request(s.origin(), RANKED, tokens[3]).at("character").is_null());
    // Players already listed renew as they please.
    available(1, "Bo");

    // Ana's availability lapses first (30 minutes after her call): Dee takes her place,
    // and Ana, forgotten, sees no character of hers any more.
    s.advance(minutes(20));
    EXPECT_EQ(available(3, "Dee").at("players").size(), 2u);
    EXPECT_TRUE(request(s.origin(), RANKED, tokens[0]).at("character").is_null());
    EXPECT_EQ(request(s.origin(), RANKED, tokens[1]).at("players").size(), 2u) << "Cy and Dee";

    // Nobody else has lapsed: the next newcomer waits, unless someone goes away.
    EXPECT_EQ(refusal(s.origin(), RANKED, tokens[4], "action=available&region=2&name=Eve").status,
              503);
    request(s.origin(), RANKED, tokens[2], "action=away");
    EXPECT_EQ(available(4, "Eve").at("character").at("name"), "Eve");
    EXPECT_TRUE(request(s.origin(), RANKED, tokens[2]).at("character").is_null());
}

TEST(ServiceLimits, SessionsBeyondTheLimitAreRefusedUntilOneCloses) {
    ServiceLimits limits;
    limits.ranked_sessions = 2;
    Service s(limits);
    std::vector<std::string> tokens;
    for (int i = 0; i < 4; ++i) tokens.push_back(s.paired_token());
    request(s.origin(), RANKED, tokens[0], "action=available&region=1&name=Ana");
    const Json bo = request(s.origin(), RANKED, tokens[1], "action=available&region=1&name=Bo");
    const std::string ana_id = std::to_string(bo.at("players").at(0).at("id").get<std::uint64_t>());

    const std::string code =
        request(s.origin(), RANKED, tokens[2], "action=create&name=Cy&opponent=X&region=1")
            .at("session")
            .at("code");
    request(s.origin(), RANKED, tokens[3], "action=create&name=Dee&opponent=Y&region=1");

    const Json full = {
        {"error", "Trop de sessions sont ouvertes en ce moment. Réessaie dans un instant."}};
    Refusal refused = refusal(s.origin(), RANKED, tokens[1], "action=challenge&player=" + ana_id);
    EXPECT_EQ(refused.status, 503);
    EXPECT_EQ(refused.body, full);
    refused = refusal(s.origin(), RANKED, tokens[0], "action=create&name=Ana&opponent=Z&region=1");
    EXPECT_EQ(refused.status, 503);
    EXPECT_EQ(refused.body, full);
    EXPECT_TRUE(request(s.origin(), RANKED, tokens[0]).at("session").is_null());

    request(s.origin(), RANKED, tokens[2], "action=close&code=" + code);
    EXPECT_EQ(request(s.origin(), RANKED, tokens[1], "action=challenge&player=" + ana_id)
                  .at("session")
                  .at("state"),
              "waiting");
}

}  // namespace
}  // namespace korvalt::service
