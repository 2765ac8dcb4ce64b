// "/api/ranked/session" of the reference service over real HTTP on loopback, with
// devices paired through the service and the program's own request function (which
// labels every body application/octet-stream).
#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/errors.hpp"
#include "service/ranked_lobby.hpp"
#include "service/reference_service.hpp"
#include "sync/crypto.hpp"
#include "sync/request.hpp"
#include "tests/support/pairing_stand_in.hpp"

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
    EXPECT_TRUE(test::confirm_pairing(service, url));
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

// Each refused name over HTTP, as the character's name, as the name in an invitation
// and as its opponent's: 400 with the same text, and nothing recorded.
TEST(ReferenceService, RankedRefusesNamesWithInvisibleOrControlCharacters) {
    ReferenceService service;
    const std::string token = paired_token(service);
    const Json bad_name = {{"error", "Ce nom contient des caractères non valides."}};
    struct Case {
        const char* what;
        const char* name;  // form-encoded
    };
    const Case refused[] = {
        {"U+001F (Cc)", "Ana%1F"},
        {"U+007F (Cc)", "A%7Fna"},
        {"U+0085 (Cc, C1)", "A%C2%85na"},
        {"U+009F (Cc, C1)", "Ana%C2%9F"},
        {"U+00AD soft hyphen (Cf)", "An%C2%ADa"},
        {"U+061C Arabic letter mark (Cf)", "%D8%9CAna"},
        {"U+200B zero width space (Cf)", "An%E2%80%8Ba"},
        {"U+200D zero width joiner (Cf)", "An%E2%80%8Da"},
        {"U+202E right-to-left override (Cf)", "%E2%80%AEanA"},
        {"U+2066 left-to-right isolate (Cf)", "%E2%81%A6Ana"},
        {"U+2028 line separator (Zl)", "An%E2%80%A8a"},
        {"U+2029 paragraph separator (Zp)", "An%E2%80%A9a"},
        {"U+FEFF byte order mark (Cf)", "%EF%BB%BFAna"},
        {"U+1343F Egyptian format control (Cf, Unicode 15)", "Ana%F0%93%90%BF"},
        {"U+E0041 tag (Cf)", "Ana%F3%A0%81%81"},
        {"overlong form", "A%C0%80na"},
        {"surrogate", "Ana%ED%B2%80"},
        {"beyond U+10FFFF", "Ana%F4%90%80%80"},
        {"cut short", "Ana%E2%80"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.what);
        const std::string name = c.name;
        for (const std::string& body : {"action=available&region=3&name=" + name,
                                        "action=create&region=3&opponent=Bo&name=" + name,
                                        "action=create&region=3&name=Bo&opponent=" + name}) {
            auto [status, reply] = refusal(service, PATH, token, body);
            EXPECT_EQ(status, 400) << body;
            EXPECT_EQ(reply, bad_name) << body;
        }
    }
    EXPECT_EQ(request(service.origin(), PATH, token),
              Json::parse(R"({"session": null, "character": null, "players": []})"));

    // Letters of every script, marks and inner spaces are names like any other.
    for (const char* name :
         {"%C3%89b%C3%A8ne", "Zo%C3%AB+la+Brave", "%CE%95%CE%BB%CE%AD%CE%BD%CE%B7", "%E9%BE%8D",
          "Ame%CC%81lie", "%D8%B9%D9%84%D9%8A"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(post(service, token, std::string("action=available&region=3&name=") + name)
                      .at("character")
                      .at("available"),
                  true);
    }
}

// Hostile names against a region where Arthéon is available: each refused with its
// text or accepted, as the character's name and, for the character rules, as both
// names of an invitation by code; the invitation's challenger name also may not pass
// for an available player.
TEST(ReferenceService, RankedHostileNames) {
    ReferenceService service;
    const std::string arthéon = paired_token(service);
    const std::string other = paired_token(service);
    post(service, arthéon, "action=available&region=3&name=Arth%C3%A9on");
    const Json bad = {{"error", "Ce nom contient des caractères non valides."}};
    const Json taken = {
        {"error", "Un autre joueur de cette région est déjà disponible sous ce nom."}};
    enum Outcome { ACCEPTED, BAD_CHARACTER, LOOKS_TAKEN };
    struct Case {
        const char* what;
        const char* name;  // form-encoded
        Outcome outcome;
    };
    const Case cases[] = {
        {"trailing U+00A0", "Arth%C3%A9on%C2%A0", BAD_CHARACTER},
        {"inner U+00A0", "Arth%C2%A0%C3%A9on", BAD_CHARACTER},
        {"trailing U+3000", "Arth%C3%A9on%E3%80%80", BAD_CHARACTER},
        {"U+2009 thin space", "Ana%E2%80%89Bo", BAD_CHARACTER},
        {"Hangul filler U+3164 only", "%E3%85%A4", BAD_CHARACTER},
        {"Hangul fillers U+115F U+1160", "%E1%85%9F%E1%85%A0", BAD_CHARACTER},
        {"halfwidth Hangul filler U+FFA0", "%EF%BE%A0%EF%BE%A0", BAD_CHARACTER},
        {"blank braille U+2800 only", "%E2%A0%80", BAD_CHARACTER},
        {"variation selector appended", "Arth%C3%A9on%EF%B8%8F", BAD_CHARACTER},
        {"U+034F appended", "Arth%C3%A9on%CD%8F", BAD_CHARACTER},
        {"unassigned U+2065", "Arth%C3%A9on%E2%81%A5", BAD_CHARACTER},
        {"unassigned U+FFF0", "Arth%C3%A9on%EF%BF%B0", BAD_CHARACTER},
        {"unassigned U+E0FFF", "Arth%C3%A9on%F3%A0%BF%BF", BAD_CHARACTER},
        {"private use U+E000", "Ana%EE%80%80", BAD_CHARACTER},
        {"marks only", "%CC%81%CC%81", BAD_CHARACTER},
        {"the same name in NFD", "Arthe%CC%81on", LOOKS_TAKEN},
        {"upper case", "ARTH%C3%89ON", LOOKS_TAKEN},
        {"Cyrillic А", "%D0%90rth%C3%A9on", LOOKS_TAKEN},
        {"Greek ο", "Arth%C3%A9%CE%BFn", LOOKS_TAKEN},
        {"Cyrillic name", "%D0%9C%D0%B8%D1%80%D0%BE%D1%81%D0%BB%D0%B0%D0%B2%D0%B0", ACCEPTED},
        {"accented Latin", "%C3%89b%C3%A8ne", ACCEPTED},
        {"without the accent", "Artheon", ACCEPTED},
        {"inner U+0020", "Zo%C3%AB+la+Brave", ACCEPTED},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string name = c.name;
        const std::string available = "action=available&region=3&name=" + name;
        const std::string challenger = "action=create&region=3&opponent=Bo&name=" + name;
        const std::string opponent = "action=create&region=3&name=Bo&opponent=" + name;
        switch (c.outcome) {
            case BAD_CHARACTER:
                for (const std::string& body : {available, challenger, opponent})
                    EXPECT_EQ(refusal(service, PATH, other, body), std::make_pair(400, bad))
                        << body;
                break;
            case LOOKS_TAKEN:
                for (const std::string& body : {available, challenger})
                    EXPECT_EQ(refusal(service, PATH, other, body), std::make_pair(400, taken))
                        << body;
                {
                    // Whom one invites is one's own affair: Arthéon may be the opponent.
                    const Json created = post(service, other, opponent).at("session");
                    EXPECT_EQ(created.at("state"), "waiting");
                    post(service, other,
                         "action=close&code=" + created.at("code").get<std::string>());
                }
                break;
            case ACCEPTED:
                EXPECT_EQ(post(service, other, available).at("character").at("available"), true);
                post(service, other, "action=away");
                break;
        }
    }
    // A name in NFD is kept in NFC.
    EXPECT_EQ(
        post(service, other, "action=available&region=1&name=Z%CC%87o").at("character").at("name"),
        "\u017Bo");
    EXPECT_EQ(request(service.origin(), PATH, arthéon).at("character").at("name"), "Arthéon");
}

// One name per region among the available players, compared without regard to case;
// the name is free again once its holder is away or has lapsed.
TEST(ReferenceService, RankedNamesAreUniqueAmongTheAvailablePlayersOfARegion) {
    std::atomic<int> minutes{0};
    const auto start = std::chrono::steady_clock::now();
    ServiceOptions options;
    options.clock = [&] { return start + std::chrono::minutes(minutes.load()); };
    ReferenceService service(options);
    const std::string ana = paired_token(service);
    const std::string bo = paired_token(service);
    const std::string cy = paired_token(service);
    const Json taken = {
        {"error", "Un autre joueur de cette région est déjà disponible sous ce nom."}};
    auto available = [](const std::string& name, int region) {
        return "action=available&region=" + std::to_string(region) + "&name=" + name;
    };
    post(service, ana, available("Arth%C3%A9on", 3));

    struct Case {
        const char* name;
        int region;
        bool accepted;
    };
    const Case cases[] = {
        {"Arth%C3%A9on", 3, false}, {"ARTH%C3%A9ON", 3, false},
        {"arth%C3%A9on", 3, false}, {"+Arth%C3%A9on%09", 3, false},  // trimmed first
        {"Arth%C3%89on", 3, false},                                  // full case folding: É is é
        {"Arth%C3%A9on", 1, true},                                   // another region
        {"Arth%C3%A9ons", 3, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string body = available(c.name, c.region);
        if (c.accepted) {
            EXPECT_EQ(post(service, bo, body).at("character").at("available"), true);
            post(service, bo, "action=away");
        } else {
            EXPECT_EQ(refusal(service, PATH, bo, body), std::make_pair(400, taken));
            EXPECT_TRUE(request(service.origin(), PATH, bo).at("character").is_null());
        }
    }

    // Ana renews under another case of her own name; still hers while she is in a session.
    post(service, ana, available("ARTH%C3%A9ON", 3));
    post(service, cy, available("Cy", 3));
    const std::string ana_id = std::to_string(
        request(service.origin(), PATH, cy).at("players").at(0).at("id").get<std::uint64_t>());
    post(service, cy, "action=challenge&player=" + ana_id);
    EXPECT_EQ(refusal(service, PATH, bo, available("Arth%C3%A9on", 3)).first, 400);

    // Away, or lapsed: the name is free.
    post(service, ana, "action=away");
    EXPECT_EQ(post(service, bo, available("arth%C3%A9on", 3)).at("character").at("name"),
              "arthéon");
    const Json ana_again = refusal(service, PATH, ana, available("Arth%C3%A9on", 3)).second;
    EXPECT_EQ(ana_again, taken) << "now Bo's";
    minutes = 30;  // Bo's availability lapses
    EXPECT_EQ(post(service, ana, available("Arth%C3%A9on", 3)).at("character").at("available"),
              true);
    EXPECT_EQ(request(service.origin(), PATH, bo).at("character").at("available"), false);
}

// Each action takes its own fields and no other; more fields than any action takes
// are refused as such.
TEST(ReferenceService, RankedActionsTakeTheirOwnFieldsOnly) {
    ReferenceService service;
    const std::string token = paired_token(service);
    const Json extra = {{"error", "Ce formulaire contient des champs en trop."}};
    const std::string refused[] = {
        "action=away&name=Ana",
        "action=available&name=Ana&region=3&opponent=Bo",
        "action=available&name=Ana&region=3&code=0123456789abcdef",
        "action=challenge&player=1&region=3",
        "action=create&name=Ana&opponent=Bo&region=3&player=1",
        "action=accept&code=0123456789abcdef&name=Ana",
        "action=close&code=0123456789abcdef&code2=x",
        "action=available&name=Ana&region=3&a=1&b=2",
        "a=1&b=2&c=3&d=4&e=5",
        std::string("action=away") + std::string(1000, '&') + "&x&y&z&w",
    };
    for (const auto& body : refused) {
        SCOPED_TRACE(body.substr(0, 80));
        EXPECT_EQ(refusal(service, PATH, token, body), std::make_pair(400, extra));
    }
    EXPECT_TRUE(request(service.origin(), PATH, token).at("character").is_null());
    // Empty pieces are no fields: the largest action still passes with them.
    EXPECT_EQ(post(service, token, "action=create&&name=Ana&opponent=Bo&region=3&")
                  .at("session")
                  .at("state"),
              "waiting");
}

// To a player who takes no part in it, a challenge or an accepted invitation answers
// byte for byte as a code that never existed, whatever the question.
TEST(ReferenceService, RankedSessionsOfOthersAnswerAsUnknownCodes) {
    ReferenceService service;
    const std::string ana = paired_token(service);
    const std::string bo = paired_token(service);
    const std::string cy = paired_token(service);
    const std::string dee = paired_token(service);
    const std::string accepted =
        post(service, ana, "action=create&name=Ana&opponent=Bo&region=2").at("session").at("code");
    post(service, bo, "action=accept&code=" + accepted);
    post(service, cy, "action=available&name=Cy&region=2");
    const Json listed = post(service, dee, "action=available&name=Dee&region=2");
    const std::string cy_id =
        std::to_string(listed.at("players").at(0).at("id").get<std::uint64_t>());
    const std::string challenge =
        post(service, dee, "action=challenge&player=" + cy_id).at("session").at("code");
    const std::string unknown = "0123456789abcdef";
    ASSERT_NE(accepted, unknown);
    ASSERT_NE(challenge, unknown);

    httplib::Client client(service.origin());
    const httplib::Headers outsider = {{"Authorization", "Bearer " + paired_token(service)}};
    // Status, content type and body of each question about `code`.
    auto answers = [&](const std::string& code) {
        std::vector<std::string> seen;
        auto record = [&](const httplib::Result& reply) {
            ASSERT_TRUE(reply);
            seen.push_back(std::to_string(reply->status) + " " +
                           reply->get_header_value("Content-Type") + " " + reply->body);
        };
        record(client.Get(std::string(PATH) + "?code=" + code, outsider));
        for (const char* action : {"accept", "close"}) {
            record(client.Post(std::string(PATH), outsider,
                               std::string("action=") + action + "&code=" + code,
                               "application/octet-stream"));
        }
        return seen;
    };
    const auto never = answers(unknown);
    ASSERT_EQ(never.size(), 3u);
    EXPECT_TRUE(never[0].starts_with("404 application/json {\"error\":\"Cette invitation n’existe"))
        << never[0];
    EXPECT_EQ(answers(accepted), never);
    EXPECT_EQ(answers(challenge), never);

    // The players themselves still see and act on their sessions.
    EXPECT_EQ(request(service.origin(), std::string(PATH) + "?code=" + accepted, bo)
                  .at("session")
                  .at("state"),
              "active");
    EXPECT_EQ(post(service, cy, "action=accept&code=" + challenge).at("session").at("state"),
              "active");
}

// The list comes by name (ASCII case aside), at most 200 rows, and a row keeps its
// place among the others while players come and go.
TEST(ReferenceService, RankedListIsOrderedByNameAndCapped) {
    ReferenceService service;
    const std::string watcher = paired_token(service);
    post(service, watcher, "action=available&name=Watcher&region=4");

    // 210 players, made available in a scrambled order, under names whose order by
    // bytes differs from their order ignoring case.
    constexpr int PLAYERS = 210;
    std::vector<std::string> names;
    for (int i = 0; i < PLAYERS; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "%c%03d", i % 2 == 0 ? 'p' : 'P', i);
        names.push_back(name);
    }
    std::vector<std::string> tokens(PLAYERS);
    for (int step = 0; step < PLAYERS; ++step) {
        const int i = (step * 97) % PLAYERS;  // 97 is prime to 210: each player once
        tokens[i] = paired_token(service);
        post(service, tokens[i], "action=available&region=4&name=" + names[i]);
    }
    auto listed = [&] {
        std::vector<std::string> seen;
        const Json reply = request(service.origin(), PATH, watcher);
        for (const auto& row : reply.at("players")) seen.push_back(row.at("name"));
        return seen;
    };
    std::vector<std::string> expected(names.begin(), names.begin() + MAX_LISTED_PLAYERS);
    EXPECT_EQ(listed(), expected) << "the first 200 by name, the watcher not among them";

    // Some leave, one comes back under a new name, one joins: the others keep their order.
    for (int i : {0, 5, 99, 150}) post(service, tokens[i], "action=away");
    post(service, tokens[7], "action=available&region=4&name=P0005b");
    const std::string newcomer = paired_token(service);
    post(service, newcomer, "action=available&region=4&name=p0042");
    std::vector<std::string> now;
    for (int i = 0; i < PLAYERS; ++i) {
        if (i != 0 && i != 5 && i != 7 && i != 99 && i != 150) now.push_back(names[i]);
    }
    now.push_back("P0005b");
    now.push_back("p0042");
    auto folded = [](std::string name) {
        for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return name;
    };
    std::sort(now.begin(), now.end(),
              [&](const std::string& a, const std::string& b) { return folded(a) < folded(b); });
    now.resize(MAX_LISTED_PLAYERS);
    EXPECT_EQ(listed(), now);
}

}  // namespace
}  // namespace korvalt::service
