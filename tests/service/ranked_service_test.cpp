// "/api/ranked/session" of the reference service over real HTTP on loopback, with
// devices paired through the service and the program's own request function (which
// labels every body application/octet-stream).
#include <gtest/gtest.h>
#include <httplib.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/errors.hpp"
#include "service/reference_service.hpp"
#include "sync/crypto.hpp"
#include "sync/request.hpp"

namespace korvalt::service {
namespace {

constexpr std::string_view PATH = "/api/ranked/session";

// A new device token, paired: the pairing is started over HTTP and confirmed as the
// page's button does.
std::string paired_token(ReferenceService& service) {
    const std::string token = random_hex(32);
    const Json started =
        request(service.origin(), "/api/pair/start", std::nullopt, sha256_hex(token));
    const std::string url = started.at("url");
    EXPECT_TRUE(service.confirm(url.substr(url.find("code=") + 5)));
    return token;
}

Json post(const ReferenceService& service, const std::string& token, const std::string& body) {
    return request(service.origin(), PATH, token, body);
}

// Status and decoded body of a request that must be refused.
std::pair<int, Json> refusal(const ReferenceService& service, std::string_view path,
                             std::optional<std::string_view> token,
                             std::optional<std::string_view> body) {
    try {
        request(service.origin(), path, token, body);
    } catch (const HttpStatusError& error) {
        return {error.status(), decode_json(error.body())};
    }
    ADD_FAILURE() << "request to " << path << " succeeded";
    return {0, Json()};
}

TEST(ReferenceService, RankedRefusesDevicesThatAreNotPaired) {
    ReferenceService service;
    const std::string pending = random_hex(32);  // pairing started, never confirmed
    request(service.origin(), "/api/pair/start", std::nullopt, sha256_hex(pending));
    for (const std::optional<std::string_view> token :
         {std::optional<std::string_view>(), std::optional<std::string_view>(pending)}) {
        SCOPED_TRACE(token ? "pending" : "no token");
        for (const std::optional<std::string_view> body :
             {std::optional<std::string_view>(), std::optional<std::string_view>("action=away")}) {
            auto [status, reply] = refusal(service, PATH, token, body);
            EXPECT_EQ(status, 401);
            EXPECT_TRUE(reply.at("error").is_string());
        }
    }
    const std::string token = paired_token(service);
    EXPECT_EQ(request(service.origin(), PATH, token),
              Json::parse(R"({"session": null, "character": null, "players": []})"));
}

TEST(ReferenceService, RankedReadsTheBodyAsFormFieldsWhateverItsType) {
    ReferenceService service;
    const std::string token = paired_token(service);
    const std::string body = "action=available&name=%C3%89b%C3%A8ne&region=3";
    const Json character = Json::parse(R"({"name": "Ébène", "region": 3, "available": true})");
    EXPECT_EQ(post(service, token, body).at("character"), character) << "application/octet-stream";

    httplib::Client client(service.origin());
    const httplib::Headers bearer = {{"Authorization", "Bearer " + token}};
    for (const char* type : {"application/x-www-form-urlencoded", "text/plain", ""}) {
        SCOPED_TRACE(type);
        auto reply = client.Post(std::string(PATH), bearer,
                                 "action=available&name=Sylvelune&region=1", type);
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, 200);
        EXPECT_EQ(decode_json(reply->body).at("character").at("name"), "Sylvelune");
        post(service, token, body);  // back to Ébène: the next type must change it again
    }
}

TEST(ReferenceService, RankedInvitationByCodeFromCreationToAcceptance) {
    ReferenceService service;
    const std::string ana = paired_token(service);
    const std::string bo = paired_token(service);
    const std::string cy = paired_token(service);

    const std::string code =
        post(service, ana, "action=create&name=Ana&opponent=Bo+le+Brave&region=5")
            .at("session")
            .at("code");
    const Json preview = request(service.origin(), std::string(PATH) + "?code=" + code, bo);
    EXPECT_EQ(preview.at("session"), Json({{"challenger", "Ana"},
                                           {"opponent", "Bo le Brave"},
                                           {"state", "invite"},
                                           {"direct", false},
                                           {"code", code},
                                           {"region", 5},
                                           {"remaining", 900}}));
    EXPECT_EQ(post(service, bo, "action=accept&code=" + code).at("session").at("state"), "active");
    EXPECT_EQ(request(service.origin(), PATH, ana).at("session").at("state"), "active");

    // Taken: to a third player the code is as unknown as any other.
    auto [status, reply] = refusal(service, PATH, cy, "action=accept&code=" + code);
    EXPECT_EQ(status, 404);
    EXPECT_EQ(reply, Json({{"error", "Cette invitation n’existe pas ou a expiré."}}));
    std::tie(status, reply) = refusal(service, std::string(PATH) + "?code=nope", cy, std::nullopt);
    EXPECT_EQ(status, 400);
    EXPECT_EQ(reply, Json({{"error", "Code d’invitation non valide."}}));
    std::tie(status, reply) = refusal(service, PATH, cy, "action=available&name=%FF&region=2");
    EXPECT_EQ(status, 400);
    EXPECT_EQ(reply, Json({{"error", "Ce nom contient des caractères non valides."}}));
}

// Two players at once, each on its own thread, challenging, inviting, accepting and
// closing as fast as the service answers. Every reply is one consistent view: a
// session in a state that fits the player's part in it, and Bo listed to Ana only
// while neither is in a session. Refusals are the ones a race explains (404, 409).
TEST(ReferenceService, RankedServesTwoPlayersAtOnce) {
    ReferenceService service;
    const std::string ana = paired_token(service);
    const std::string bo = paired_token(service);
    post(service, ana, "action=available&name=Ana&region=2");
    const Json listed = post(service, bo, "action=available&name=Bo&region=2").at("players");
    ASSERT_EQ(listed.size(), 1u);
    const std::string ana_id = std::to_string(listed[0].at("id").get<std::uint64_t>());
    const std::string bo_id = std::to_string(
        request(service.origin(), PATH, ana).at("players").at(0).at("id").get<std::uint64_t>());

    std::mutex shared;
    std::string offered;  // the code of Bo's last invitation by code
    std::vector<std::string> faults;
    auto fault = [&](const std::string& what) {
        std::lock_guard lock(shared);
        faults.push_back(what);
    };
    // Checks one reply for Ana (`is_ana`) or Bo; returns its session. Ana only
    // challenges and Bo only invites by code, so the challenger tells which it is.
    auto check = [&](const Json& reply, bool is_ana) {
        const Json& session = reply.at("session");
        const Json& players = reply.at("players");
        const std::string other_id = is_ana ? bo_id : ana_id;
        if (players.size() > 1 ||
            (players.size() == 1 &&
             std::to_string(players[0].at("id").get<std::uint64_t>()) != other_id)) {
            fault("bad list: " + reply.dump());
        }
        if (session.is_null()) return session;
        const std::string state = session.at("state");
        const bool direct = session.at("direct");
        const bool host = (session.at("challenger") == "Ana") == is_ana;
        const std::set<std::string> fitting = host     ? std::set<std::string>{"waiting", "active"}
                                              : direct ? std::set<std::string>{"invite", "active"}
                                                       : std::set<std::string>{"active"};
        // The other player is listed exactly when Bo waits on his own invitation.
        const bool other_free = !is_ana && !direct && state == "waiting";
        if (direct != (session.at("challenger") == "Ana") || !fitting.contains(state) ||
            players.size() != (other_free ? 1u : 0u)) {
            fault("inconsistent reply: " + reply.dump());
        }
        return session;
    };
    auto act = [&](const std::string& token, bool is_ana, const std::string& body) {
        try {
            return check(
                body.empty() ? request(service.origin(), PATH, token) : post(service, token, body),
                is_ana);
        } catch (const HttpStatusError& error) {
            if (error.status() != 404 && error.status() != 409) {
                fault(std::to_string(error.status()) + " " + error.body() + " for " + body);
            }
        } catch (const std::exception& error) {
            fault(std::string(error.what()) + " for " + body);
        }
        return Json();
    };

    constexpr int ROUNDS = 60;
    std::thread ana_thread([&] {
        for (int i = 0; i < ROUNDS; ++i) {
            const Json session = act(ana, true, "");
            if (session.is_null()) {
                std::string code;
                {
                    std::lock_guard lock(shared);
                    code = offered;
                }
                act(ana, true,
                    i % 2 == 0 || code.empty() ? "action=challenge&player=" + bo_id
                                               : "action=accept&code=" + code);
            } else if (session.at("state") == "active" || i % 3 == 0) {
                act(ana, true, "action=close&code=" + session.at("code").get<std::string>());
            }
            if (i % 10 == 0) act(ana, true, "action=available&name=Ana&region=2");
        }
    });
    std::thread bo_thread([&] {
        for (int i = 0; i < ROUNDS; ++i) {
            const Json session = act(bo, false, "");
            if (session.is_null()) {
                if (i % 4 == 0) {
                    const Json created =
                        act(bo, false, "action=create&name=Bo&opponent=Ana&region=2");
                    if (created.is_object()) {
                        std::lock_guard lock(shared);
                        offered = created.at("code");
                    }
                }
            } else if (session.at("state") == "invite") {
                act(bo, false, "action=accept&code=" + session.at("code").get<std::string>());
            } else if (session.at("state") == "active" && i % 2 == 0) {
                act(bo, false, "action=close&code=" + session.at("code").get<std::string>());
            }
            if (i % 10 == 5) act(bo, false, "action=available&name=Bo&region=2");
        }
    });
    ana_thread.join();
    bo_thread.join();
    for (const auto& what : faults) ADD_FAILURE() << what;

    // At rest, both sides tell the same story.
    const Json ana_session = request(service.origin(), PATH, ana).at("session");
    const Json bo_session = request(service.origin(), PATH, bo).at("session");
    if (ana_session.is_null()) {
        EXPECT_TRUE(bo_session.is_null() || bo_session.at("state") == "waiting") << bo_session;
    } else {
        ASSERT_TRUE(bo_session.is_object()) << ana_session;
        EXPECT_EQ(ana_session.at("code"), bo_session.at("code"));
        const std::string ana_state = ana_session.at("state");
        EXPECT_EQ(bo_session.at("state"), ana_state == "waiting" ? "invite" : ana_state);
    }
}

}  // namespace
}  // namespace korvalt::service
