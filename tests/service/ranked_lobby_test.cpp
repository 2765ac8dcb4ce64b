// The ranked lobby's rules, driven on the unit with a clock the tests move by hand.
#include "service/ranked_lobby.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace korvalt::service {
namespace {

using std::chrono::minutes;
using std::chrono::seconds;

// Players are token digests for the lobby; any distinct texts do.
const std::string ANA = "digest-of-ana";
const std::string BO = "digest-of-bo";
const std::string CY = "digest-of-cy";

// Ties a lobby to a clock that stands still until advance() moves it, so time limits can be tested
// to the second without waiting. The lobby's clock function holds `this`, so an instance has to
// stay where it was built: a copy's lobby would go on reading the `now` of the original.
struct Lobby {
    // The real clock gives only the starting point; the tests depend on differences from it.
    std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now();
    RankedLobby lobby{[this] { return now; }};

    Json post(const std::string& player, const std::string& body) {
        return lobby.act(player, body);
    }
    Json get(const std::string& player) { return lobby.state(player); }
    // Minutes convert to seconds without loss, so callers can pass either or a sum of both.
    void advance(seconds by) { now += by; }

    // The id under which `name` appears in `player`'s list.
    std::uint64_t id_seen_by(const std::string& player, const std::string& name) {
        // The reply is kept in a variable because the loop walks a reference into it. The search
        // goes through the player's own list, so it finds a name only while that player can see
        // it.
        const Json reply = get(player);
        for (const auto& entry : reply.at("players")) {
            if (entry.at("name") == name) return entry.at("id").get<std::uint64_t>();
        }
        // This records the failure without stopping the test, and the 0 returned below is just a
        // value to go on with.
        ADD_FAILURE() << name << " is not in the list";
        return 0;
    }
};

// Status and text of a call that the lobby must refuse.
template <class Call>
std::pair<int, std::string> refusal(Call call) {
    // Only RankedRefusal is caught. Any other exception leaves the helper and fails the test, so
    // it cannot pass for a refusal.
    try {
        call();
    } catch (const RankedRefusal& refused) {
        return {refused.status(), refused.what()};
    }
    // Besides the recorded failure, status 0 matches none of the 400, 404 and 409 the tests
    // expect.
    ADD_FAILURE() << "not refused";
    return {0, ""};
}

// Keeps the order of the list, so comparing the result also checks the order in which players are
// shown.
std::vector<std::string> names_in(const Json& players) {
    std::vector<std::string> names;
    for (const auto& entry : players) names.push_back(entry.at("name"));
    return names;
}

// Exactly 16 lower-case hex digits. The type is tested first because converting a null or a number
// to a string would throw.
bool is_code(const Json& code) {
    if (!code.is_string()) return false;
    const std::string text = code;
    return text.size() == 16 && text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// Walks one player through announcing, lapsing, announcing again and going away, checking at each
// stage what the lobby still remembers of the character.
TEST(RankedLobby, AvailabilityLastsThirtyMinutesAndIsRenewedByTheNextCall) {
    Lobby l;
    // A player the lobby has never heard of gets a full reply with nulls and an empty list, not a
    // refusal.
    EXPECT_EQ(l.get(ANA), Json::parse(R"({"session": null, "character": null, "players": []})"));

    // In form encoding "+" is a space and %09 a tab, so the name arrives with blanks on both sides
    // and must come back as plain "Ébène".
    Json reply = l.post(ANA, "action=available&name=+%C3%89b%C3%A8ne%09+&region=3");
    EXPECT_EQ(reply.at("character"),
              Json::parse(R"({"name": "Ébène", "region": 3, "available": true})"));
    EXPECT_TRUE(reply.at("session").is_null());
    EXPECT_EQ(reply.at("players"), Json::array());

    // One second short of the limit. The read that follows must not extend the availability, since
    // one more second brings it to exactly thirty minutes and it has to be over.
    l.advance(minutes(29) + seconds(59));
    EXPECT_EQ(l.get(ANA).at("character").at("available"), true);
    l.advance(seconds(1));
    EXPECT_EQ(l.get(ANA).at("character"),
              Json::parse(R"({"name": "Ébène", "region": 3, "available": false})"))
        << "lapsed, still known";

    // Announcing again after a lapse replaces name and region and starts a fresh thirty minutes,
    // so at 29 minutes the player is still available.
    l.post(ANA, "action=available&name=Sylvelune&region=1");
    l.advance(minutes(29));
    EXPECT_EQ(l.get(ANA).at("character"),
              Json::parse(R"({"name": "Sylvelune", "region": 1, "available": true})"));

    // Going away only clears the flag; name and region remain.
    reply = l.post(ANA, "action=away");
    EXPECT_EQ(reply.at("character"),
              Json::parse(R"({"name": "Sylvelune", "region": 1, "available": false})"));

    // The length limit counts characters, not bytes.
    std::string longest;
    // Each "%C3%A9" is one character, é, but two bytes, so a limit counted in bytes would refuse
    // this name.
    for (std::size_t i = 0; i < MAX_NAME_LENGTH; ++i) longest += "%C3%A9";
    reply = l.post(ANA, "action=available&region=2&name=" + longest);
    // size() counts bytes, hence twice the number of characters when nothing has been cut.
    EXPECT_EQ(reply.at("character").at("name").get<std::string>().size(), 2 * MAX_NAME_LENGTH);
}

// Four players, three of them in region 3, go through a change of region, a challenge and a
// departure, with the lists read again after each.
TEST(RankedLobby, PlayersListsTheOthersAvailableInTheRegionOutsideSessions) {
    Lobby l;
    const std::string DEE = "digest-of-dee";
    l.post(ANA, "action=available&name=Ana&region=3");
    l.post(BO, "action=available&name=Bo&region=3");
    l.post(CY, "action=available&name=Cy&region=3");
    l.post(DEE, "action=available&name=Dee&region=1");

    const Json players = l.get(ANA).at("players");
    // Ana does not appear in her own list, and Dee is left out for her region.
    EXPECT_EQ(names_in(players), (std::vector<std::string>{"Bo", "Cy"}));
    std::set<std::uint64_t> ids;
    for (const auto& entry : players) {
        // Stops the test on a wrong type, before the value is read as an unsigned number below.
        ASSERT_TRUE(entry.at("id").is_number_unsigned()) << entry;
        ids.insert(entry.at("id").get<std::uint64_t>());
    }
    // A set drops duplicates, so two entries prove that Bo and Cy have different ids.
    EXPECT_EQ(ids.size(), 2u);
    EXPECT_EQ(l.get(DEE).at("players"), Json::array()) << "alone in region 1";
    EXPECT_EQ(names_in(l.get(BO).at("players")), (std::vector<std::string>{"Ana", "Cy"}));

    // Ids stay with the player across renewals and a change of region.
    const std::uint64_t bo = l.id_seen_by(ANA, "Bo");
    l.post(BO, "action=available&name=Bo2&region=1");
    // Dee does the looking because she is the one available in region 1; Ana can no longer see Bo
    // there.
    EXPECT_EQ(l.id_seen_by(DEE, "Bo2"), bo);
    // Bo has to return to region 3 to find Cy in his list for the challenge that follows.
    l.post(BO, "action=available&name=Bo&region=3");

    // Players in a session leave the list, their own lists included.
    l.post(BO, "action=challenge&player=" + std::to_string(l.id_seen_by(BO, "Cy")));
    EXPECT_EQ(l.get(ANA).at("players"), Json::array());
    // Being in a session hides Bo from others but does not empty his own list: he still sees Ana,
    // and only Cy is gone from it.
    EXPECT_EQ(names_in(l.get(BO).at("players")), (std::vector<std::string>{"Ana"}));

    // A player who is not available sees nobody and is seen by nobody.
    l.post(ANA, "action=away");
    EXPECT_EQ(l.get(ANA).at("players"), Json::array());
    // Bo's list is now empty for two reasons: Ana is away and Cy is in the session with him.
    EXPECT_EQ(l.get(BO).at("players"), Json::array());
}

// Follows one session from challenge to expiry, comparing the whole session object as each side
// sees it, so an extra or missing field fails as well.
TEST(RankedLobby, ADirectChallengeAcceptedIsActiveForBothForNinetyMinutes) {
    Lobby l;
    l.post(ANA, "action=available&name=Ana&region=3");
    l.post(BO, "action=available&name=Bo&region=3");

    const Json sent =
        l.post(ANA, "action=challenge&player=" + std::to_string(l.id_seen_by(ANA, "Bo")));
    const Json session = sent.at("session");
    // The code goes into the requests below, so the test stops here if it is malformed.
    ASSERT_TRUE(is_code(session.at("code"))) << sent;
    const std::string code = session.at("code");
    // The 900 seconds are the fifteen minutes an invitation waits for an answer. One object serves
    // both sides because they differ only in "state": "waiting" for the challenger, "invite" for
    // the player challenged.
    Json expected = {{"challenger", "Ana"}, {"opponent", "Bo"}, {"state", "waiting"},
                     {"direct", true},      {"code", code},     {"region", 3},
                     {"remaining", 900}};
    EXPECT_EQ(session, expected);
    expected["state"] = "invite";
    EXPECT_EQ(l.get(BO).at("session"), expected);

    l.advance(minutes(2));
    // Two minutes are 120 seconds, and 900 - 120 = 780.
    EXPECT_EQ(l.get(ANA).at("session").at("remaining"), 780);
    const Json accepted = l.post(BO, "action=accept&code=" + code);
    expected["state"] = "active";
    // Accepting starts a new count of 90 × 60 = 5400 seconds; the 780 left on the invitation are
    // not carried over.
    expected["remaining"] = 5400;
    EXPECT_EQ(accepted.at("session"), expected);
    EXPECT_EQ(l.get(ANA).at("session"), expected);

    // 89 × 60 + 59 = 5399 seconds have gone by, which leaves 1. At the next second the session
    // turns null instead of showing 0.
    l.advance(minutes(89) + seconds(59));
    EXPECT_EQ(l.get(ANA).at("session").at("remaining"), 1);
    EXPECT_EQ(l.get(BO).at("session").at("remaining"), 1);
    l.advance(seconds(1));
    EXPECT_TRUE(l.get(ANA).at("session").is_null());
    EXPECT_TRUE(l.get(BO).at("session").is_null());
    // An expired session cannot be closed either: its code is already unknown.
    EXPECT_EQ(refusal([&] { l.post(BO, "action=close&code=" + code); }).first, 404);
}

TEST(RankedLobby, EitherSideClosesASessionForBoth) {
    // The two flags give four combinations: closing before or after acceptance, by the challenger
    // or by the player challenged.
    struct Case {
        const char* what;
        bool accept;
        bool by_guest;
    };
    const Case cases[] = {
        {"the challenger withdraws", false, false},
        {"the challenged player declines", false, true},
        {"the challenger ends the duel", true, false},
        {"the opponent ends the duel", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new lobby for each case, so no session or availability carries over from the case
        // before.
        Lobby l;
        l.post(ANA, "action=available&name=Ana&region=3");
        l.post(BO, "action=available&name=Bo&region=3");
        const std::string code =
            l.post(ANA, "action=challenge&player=" + std::to_string(l.id_seen_by(ANA, "Bo")))
                .at("session")
                .at("code");
        if (c.accept) l.post(BO, "action=accept&code=" + code);
        // The reply to the one who closes already shows no session; the line after next reads the
        // same from the other side.
        const Json closed = l.post(c.by_guest ? BO : ANA, "action=close&code=" + code);
        EXPECT_TRUE(closed.at("session").is_null());
        EXPECT_TRUE(l.get(c.by_guest ? ANA : BO).at("session").is_null());
        // Ana has a list only while she is available, and Bo is in it only when he is outside a
        // session, so one entry shows that closing freed him and left her availability alone.
        EXPECT_EQ(l.get(ANA).at("players").size(), 1u) << "both are listed again";
        // Bo was a party to the session, and even for him the code is dead once it is closed.
        EXPECT_EQ(refusal([&] { l.lobby.preview(BO, code); }).first, 404);
    }
}

// Nobody announces availability in this test, so both creating and accepting by code have to work
// without it.
TEST(RankedLobby, AnInvitationByCodeBindsTheFirstPlayerWhoAcceptsIt) {
    Lobby l;
    // No availability needed to invite by code.
    const Json created =
        l.post(ANA, "action=create&name=Arth%C3%A9on&opponent=Brisecr%C3%A2ne&region=2");
    const std::string code = created.at("session").at("code");
    ASSERT_TRUE(is_code(code));
    // The opponent's name is text typed by the creator and points to no player, which is why
    // anyone holding the code may accept. "direct" tells this apart from a challenge sent to a
    // listed player.
    Json expected = {{"challenger", "Arthéon"},
                     {"opponent", "Brisecrâne"},
                     {"state", "waiting"},
                     {"direct", false},
                     {"code", code},
                     {"region", 2},
                     {"remaining", 900}};
    EXPECT_EQ(created.at("session"), expected);
    // Previewing follows the same point of view as the state: the creator reads "waiting" where
    // others read "invite".
    EXPECT_EQ(l.lobby.preview(ANA, code).at("session"), expected) << "the creator's own view";

    l.advance(minutes(5));
    // Five minutes are 300 seconds, and 900 - 300 = 600.
    expected["remaining"] = 600;
    expected["state"] = "invite";
    const Json preview = l.lobby.preview(BO, code);
    EXPECT_EQ(preview.at("session"), expected);
    EXPECT_TRUE(l.get(BO).at("session").is_null()) << "a preview binds nobody";
    EXPECT_EQ(l.lobby.preview(CY, code).at("session"), expected) << "anyone may look";

    const std::string accept = "action=accept&code=" + code;
    // Bo gives no name when accepting, so the session keeps the one Ana typed for her opponent.
    const Json accepted = l.post(BO, accept);
    expected["state"] = "active";
    expected["remaining"] = 5400;
    EXPECT_EQ(accepted.at("session"), expected);
    EXPECT_EQ(l.get(ANA).at("session"), expected);
    // The two parties can still preview the code after acceptance, and see the running session.
    EXPECT_EQ(l.lobby.preview(BO, code).at("session"), expected);

    // Once taken, the invitation is nobody else's business: the code is unknown to them.
    const auto unknown =
        std::make_pair(404, std::string("Cette invitation n’existe pas ou a expiré."));
    // Accepting and previewing give Cy the same status and text as an unknown code, so the reply
    // does not reveal that the session exists.
    EXPECT_EQ(refusal([&] { l.post(CY, accept); }), unknown);
    EXPECT_EQ(refusal([&] { l.lobby.preview(CY, code); }), unknown);
    EXPECT_TRUE(l.get(CY).at("session").is_null());
}

// Runs an invitation by code and a direct challenge side by side, since both must lapse at the
// same moment and free all three players.
TEST(RankedLobby, UnansweredInvitationsLapseAfterFifteenMinutes) {
    Lobby l;
    l.post(BO, "action=available&name=Bo&region=4");
    l.post(CY, "action=available&name=Cy&region=4");
    // The invitation names "Bo" but binds nobody until it is accepted, so Bo can still challenge
    // Cy in the next step.
    const std::string by_code =
        l.post(ANA, "action=create&name=Ana&opponent=Bo&region=4").at("session").at("code");
    const std::string direct =
        l.post(BO, "action=challenge&player=" + std::to_string(l.id_seen_by(BO, "Cy")))
            .at("session")
            .at("code");

    l.advance(minutes(14) + seconds(59));
    // Three players hold two sessions: Ana alone has the one by code, while Bo and Cy share the
    // direct one. All were created at the same instant, so each has one second left.
    for (const auto* player : {&ANA, &BO, &CY}) {
        EXPECT_EQ(l.get(*player).at("session").at("remaining"), 1);
    }
    l.advance(seconds(1));
    for (const auto* player : {&ANA, &BO, &CY}) EXPECT_TRUE(l.get(*player).at("session").is_null());
    const auto gone =
        std::make_pair(404, std::string("Cette invitation n’existe pas ou a expiré."));
    // Each code is tried by a player who could have accepted it a second earlier, so the refusal
    // comes from the lapse alone.
    EXPECT_EQ(refusal([&] { l.post(BO, "action=accept&code=" + by_code); }), gone);
    EXPECT_EQ(refusal([&] { l.post(CY, "action=accept&code=" + direct); }), gone);
    EXPECT_EQ(refusal([&] { l.lobby.preview(CY, by_code); }), gone);

    // Both are free again: a new challenge goes through, under a new code.
    const Json again =
        l.post(BO, "action=challenge&player=" + std::to_string(l.id_seen_by(BO, "Cy")));
    // Fifteen minutes are less than the thirty that availability lasts, so Bo still finds Cy in
    // his list without either announcing again.
    EXPECT_NE(again.at("session").at("code"), direct);
}

// Each refusal on a fresh lobby where Ana and Bo are available in region 3 and Cy is
// a paired player with no character. Steps and the refused request name their player
// by initial; "{A}" and "{B}" stand for Ana's and Bo's ids, "{code}" for the code of
// the last session that a step created. A request starting with "?" is a preview of
// the code that follows. A refused request must change nobody's state.
TEST(RankedLobby, RefusalsCarryTheirStatusAndText) {
    struct Step {
        char player;
        std::string request;
    };
    // The steps must all succeed, as they only set the scene; `refused` is the one request
    // expected to fail, with exactly this status and text.
    struct Case {
        const char* what;
        std::vector<Step> steps;
        Step refused;
        int status;
        std::string error;
    };
    // The texts are compared in full, typographic apostrophes included, so a changed wording has
    // to be changed here too.
    const std::string NO_INVITATION = "Cette invitation n’existe pas ou a expiré.";
    // Expected alike for a player with an unanswered invitation of their own and for one who has
    // merely been challenged: both already count as having a session.
    const std::string BUSY = "Tu as déjà une session en cours.";
    // An unknown id, a player gone away and a player of another region all get this same answer.
    const std::string GONE = "Ce joueur n’est plus disponible.";
    // Covers the opponent's name as well as the player's own, as the row with a paragraph
    // separator in "opponent" shows.
    const std::string BAD_NAME = "Ce nom contient des caractères non valides.";
    // The value must be a single digit as written: "03" is refused although it would read as 3.
    const std::string BAD_REGION = "Choisis une région de 1 à 5.";
    // The form of a code is judged before it is looked up: 15 digits or upper-case letters give
    // 400, while a well-formed code that nobody holds gives 404.
    const std::string BAD_CODE = "Code d’invitation non valide.";
    const std::string UNKNOWN_ACTION = "Action inconnue.";
    // A field with an empty name or one given twice counts as bad encoding, just like a broken %
    // escape.
    const std::string MALFORMED = "Formulaire mal encodé.";
    // The text says 48, while the row that expects it builds its name from MAX_NAME_LENGTH + 1, so
    // look at both when the constant changes.
    const std::string TOO_LONG = "Ce nom est trop long (48 caractères au plus).";
    // A field without "=" falls under this text and not under bad encoding, as the row ending in
    // "&x&y" shows.
    const std::string EXTRA = "Ce formulaire contient des champs en trop.";
    const std::string CREATE = "action=create&name=Ana&opponent=Bo&region=3";
    const std::string BO_CREATES = "action=create&name=Bo&opponent=Ana&region=3";
    // The statuses follow a pattern: 400 for a request wrong in itself or a name already taken,
    // 404 for a player, code or session the caller cannot reach, 409 for a valid request that
    // clashes with a current state. Rows about names use Cy, who has no character yet. "%D0%90NA"
    // starts with a Cyrillic А and still clashes with "Ana". Step order matters where two sessions
    // exist: in "accept with a session of one's own" Bo creates first, so that "{code}" ends up as
    // the code of Ana's invitation and not his own.
    const Case cases[] = {
        {"unknown action", {}, {'A', "action=dance"}, 400, UNKNOWN_ACTION},
        {"no action", {}, {'A', "name=Ana&region=3"}, 400, UNKNOWN_ACTION},
        {"empty body", {}, {'A', ""}, 400, UNKNOWN_ACTION},
        {"bad escape", {}, {'A', "action=available&name=%zz&region=3"}, 400, MALFORMED},
        {"cut escape", {}, {'A', "action=available&region=3&name=Ana%C"}, 400, MALFORMED},
        {"nameless field", {}, {'A', "action=away&=x"}, 400, MALFORMED},
        {"field given twice", {}, {'A', "action=away&action=close"}, 400, MALFORMED},
        {"no name",
         {},
         {'C', "action=available&region=3"},
         400,
         "Indique le nom de ton personnage."},
        {"blank name",
         {},
         {'C', "action=available&name=+%09%0A+&region=3"},
         400,
         "Indique le nom de ton personnage."},
        {"invalid UTF-8", {}, {'C', "action=available&name=%C3%28&region=3"}, 400, BAD_NAME},
        {"surrogate", {}, {'C', "action=available&name=%ED%A0%80&region=3"}, 400, BAD_NAME},
        {"control character", {}, {'C', "action=available&name=A%00B&region=3"}, 400, BAD_NAME},
        {"C1 control character",
         {},
         {'C', "action=available&name=A%C2%80&region=3"},
         400,
         BAD_NAME},
        {"format character",
         {},
         {'C', "action=available&name=A%E2%80%8Bb&region=3"},
         400,
         BAD_NAME},
        {"paragraph separator",
         {},
         {'C', "action=create&name=Cy&opponent=B%E2%80%A9o&region=3"},
         400,
         BAD_NAME},
        {"name listed by another",
         {},
         {'C', "action=available&name=aNA&region=3"},
         400,
         "Un autre joueur de cette région est déjà disponible sous ce nom."},
        {"invitation from a look-alike of a listed name",
         {},
         {'C', "action=create&name=%D0%90NA&opponent=Bo&region=3"},
         400,
         "Un autre joueur de cette région est déjà disponible sous ce nom."},
        {"field the action does not use", {}, {'A', "action=away&region=3"}, 400, EXTRA},
        {"more fields than any action takes",
         {},
         {'A', "action=available&name=Ana&region=3&x&y"},
         400,
         EXTRA},
        {"name too long",
         {},
         {'C', "action=available&region=3&name=" + std::string(MAX_NAME_LENGTH + 1, 'x')},
         400,
         TOO_LONG},
        {"region 0", {}, {'C', "action=available&name=Cy&region=0"}, 400, BAD_REGION},
        {"region 6", {}, {'C', "action=available&name=Cy&region=6"}, 400, BAD_REGION},
        {"region 03", {}, {'C', "action=available&name=Cy&region=03"}, 400, BAD_REGION},
        {"no region", {}, {'C', "action=available&name=Cy"}, 400, BAD_REGION},
        {"create without opponent",
         {},
         {'C', "action=create&name=Cy&region=3&opponent=+"},
         400,
         "Indique le nom de ton adversaire."},
        {"create with a bad region",
         {},
         {'C', "action=create&name=Cy&opponent=Bo&region=x"},
         400,
         BAD_REGION},
        {"challenge oneself",
         {},
         {'A', "action=challenge&player={A}"},
         400,
         "Tu ne peux pas te défier toi-même."},
        {"challenge without a number",
         {},
         {'A', "action=challenge&player=Bo"},
         400,
         "Numéro de joueur non valide."},
        {"challenge a negative number",
         {},
         {'A', "action=challenge&player=-1"},
         400,
         "Numéro de joueur non valide."},
        {"challenge an unknown player", {}, {'A', "action=challenge&player=987654"}, 404, GONE},
        {"challenge a player gone away",
         {{'B', "action=away"}},
         {'A', "action=challenge&player={B}"},
         404,
         GONE},
        {"challenge a player of another region",
         {{'B', "action=available&name=Bo&region=1"}},
         {'A', "action=challenge&player={B}"},
         404,
         GONE},
        {"challenge while away",
         {{'A', "action=away"}},
         {'A', "action=challenge&player={B}"},
         409,
         "Rends-toi disponible avant de défier un joueur."},
        {"challenge without a character",
         {},
         {'C', "action=challenge&player={B}"},
         409,
         "Rends-toi disponible avant de défier un joueur."},
        {"challenge with an open invitation",
         {{'A', CREATE}},
         {'A', "action=challenge&player={B}"},
         409,
         BUSY},
        {"challenge a player in a session",
         {{'B', BO_CREATES}},
         {'A', "action=challenge&player={B}"},
         409,
         "Ce joueur a déjà une session en cours."},
        {"create while challenged",
         {{'A', "action=challenge&player={B}"}},
         {'B', BO_CREATES},
         409,
         BUSY},
        {"accept one's own invitation",
         {{'A', CREATE}},
         {'A', "action=accept&code={code}"},
         409,
         "Tu ne peux pas accepter ta propre invitation."},
        {"accept one's own challenge",
         {{'A', "action=challenge&player={B}"}},
         {'A', "action=accept&code={code}"},
         409,
         "Tu ne peux pas accepter ta propre invitation."},
        {"accept someone else's challenge",
         {{'A', "action=challenge&player={B}"}},
         {'C', "action=accept&code={code}"},
         404,
         NO_INVITATION},
        {"accept with a session of one's own",
         {{'B', BO_CREATES}, {'A', CREATE}},
         {'B', "action=accept&code={code}"},
         409,
         BUSY},
        {"accept an invitation taken by another",
         {{'A', CREATE}, {'B', "action=accept&code={code}"}},
         {'C', "action=accept&code={code}"},
         404,
         NO_INVITATION},
        {"accept twice",
         {{'A', "action=challenge&player={B}"}, {'B', "action=accept&code={code}"}},
         {'B', "action=accept&code={code}"},
         409,
         "Cette session a déjà commencé."},
        {"accept an unknown code",
         {},
         {'B', "action=accept&code=0123456789abcdef"},
         404,
         NO_INVITATION},
        {"accept an upper-case code",
         {},
         {'B', "action=accept&code=0123456789ABCDEF"},
         400,
         BAD_CODE},
        {"accept a short code", {}, {'B', "action=accept&code=0123456789abcde"}, 400, BAD_CODE},
        {"accept without a code", {}, {'B', "action=accept"}, 400, BAD_CODE},
        {"close someone else's session",
         {{'A', CREATE}},
         {'C', "action=close&code={code}"},
         404,
         "Cette session n’existe plus."},
        {"close an unknown code",
         {},
         {'A', "action=close&code=0123456789abcdef"},
         404,
         "Cette session n’existe plus."},
        {"close a malformed code", {}, {'A', "action=close&code=x"}, 400, BAD_CODE},
        {"preview a malformed code", {}, {'C', "?0123456789abcdeg"}, 400, BAD_CODE},
        {"preview an unknown code", {}, {'C', "?0123456789abcdef"}, 404, NO_INVITATION},
        {"preview someone else's challenge",
         {{'A', "action=challenge&player={B}"}},
         {'C', "?{code}"},
         404,
         NO_INVITATION},
        {"preview an invitation already taken",
         {{'A', CREATE}, {'B', "action=accept&code={code}"}},
         {'C', "?{code}"},
         404,
         NO_INVITATION},
    };

    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Lobby l;
        l.post(ANA, "action=available&name=Ana&region=3");
        l.post(BO, "action=available&name=Bo&region=3");
        // Each id is read from the other player's list, because nobody appears in their own.
        const std::string ana_id = std::to_string(l.id_seen_by(BO, "Ana"));
        const std::string bo_id = std::to_string(l.id_seen_by(ANA, "Bo"));
        std::string code;
        // The marks are rebuilt on every call and `code` is held by reference, so a step sees the
        // code left by the step before it. Only the first occurrence of each mark is replaced,
        // enough for requests that use a mark once.
        auto fill = [&](std::string text) {
            const std::pair<std::string, std::string> marks[] = {
                {"{A}", ana_id}, {"{B}", bo_id}, {"{code}", code}};
            for (const auto& [mark, value] : marks) {
                const auto at = text.find(mark);
                if (at != std::string::npos) text.replace(at, mark.size(), value);
            }
            return text;
        };
        auto run = [&](const Step& step) {
            // Any initial other than A or B means Cy.
            const std::string& player = step.player == 'A' ? ANA : step.player == 'B' ? BO : CY;
            const std::string request = fill(step.request);
            if (request.starts_with("?")) return l.lobby.preview(player, request.substr(1));
            return l.post(player, request);
        };
        for (const auto& step : c.steps) {
            const Json reply = run(step);
            // A step such as "action=away" leaves the session null, and asking that for a code
            // would throw, so the last known code is kept.
            if (reply.at("session").is_object()) code = reply.at("session").at("code");
        }
        // Taken after the steps, so it holds the state they prepared and not that of the fresh
        // lobby.
        const Json before = {l.get(ANA), l.get(BO), l.get(CY)};
        EXPECT_EQ(refusal([&] { run(c.refused); }), std::make_pair(c.status, c.error));
        // The clock does not move between the two snapshots, so "remaining" cannot differ by
        // itself and any difference comes from the refused request.
        EXPECT_EQ(Json({l.get(ANA), l.get(BO), l.get(CY)}), before);
    }
}

}  // namespace
}  // namespace korvalt::service
