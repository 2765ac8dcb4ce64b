// The ranked window's wire rules as tables of cases: the form encoding, the three
// request forms, the reply check and the text of each failure.
#include <gtest/gtest.h>

#include <string>

#include "platform/errors.hpp"
#include "sync/json.hpp"
#include "windows_app/logic/ranked_protocol.hpp"

namespace korvalt::desktop::ranked {
namespace {

// The encoding works on UTF-8 bytes, not characters, and keeps the fields in the order given, so
// one list of fields has exactly one expected body.
TEST(RankedProtocol, FormEncodingIsByteForByte) {
    const std::string body =
        form_encode({{"action", "available"}, {"name", "Ébène"}, {"region", "3"}});
    EXPECT_EQ(body, "action=available&name=%C3%89b%C3%A8ne&region=3");
    // É and è take two bytes each and every such byte becomes three characters, so the seven bytes
    // of the name grow to fifteen: 16 + 1 + 20 + 1 + 8 = 46.
    EXPECT_EQ(body.size(), 46u);
    // Keys are encoded like values. A space turns into a plus, so a real plus must become %2B to
    // stay distinct, while period, underscore, hyphen and tilde pass unchanged.
    EXPECT_EQ(form_encode({{"a b", "x+y&z=1%~._-"}}), "a+b=x%2By%26z%3D1%25~._-");
    // The explicit length 3 is needed because a string built from the bare literal would end at
    // its leading zero byte. 0xFF never occurs in valid UTF-8, so this also shows that bytes are
    // encoded without being checked as text.
    EXPECT_EQ(form_encode({{"name", std::string("\x00\x7f\xff", 3)}}), "name=%00%7F%FF");
    EXPECT_EQ(form_encode({}), "");
}

TEST(RankedProtocol, TheThreeRequestForms) {
    // With neither a code nor form fields the request is the bare path without a body. The flag
    // comes back unchanged as quiet.
    const Request refresh = make_request("", true, {});
    EXPECT_EQ(refresh.target, "/api/ranked/session");
    EXPECT_FALSE(refresh.body);
    EXPECT_TRUE(refresh.quiet);

    const Request preview = make_request("0123456789abcdef", false, {});
    EXPECT_EQ(preview.target, "/api/ranked/session?code=0123456789abcdef");
    EXPECT_FALSE(preview.body);
    // The code goes through the form encoding too; a raw ampersand would otherwise end the value
    // and begin another query parameter.
    EXPECT_EQ(make_request("a b&", false, {}).target, "/api/ranked/session?code=a+b%26");

    const Request action = make_request("", false, {{"action", "away"}});
    EXPECT_EQ(action.target, "/api/ranked/session");
    // ASSERT rather than EXPECT, since the next line dereferences the optional body and must not
    // run when it is empty.
    ASSERT_TRUE(action.body);
    EXPECT_EQ(*action.body, "action=away");
    EXPECT_FALSE(action.quiet);
}

// Builds a valid session and applies the changes over it, so that each case below spells out just
// the member it is about.
Json session(Json changes = Json::object()) {
    Json value = {{"challenger", "Ébène"}, {"opponent", "Cendre"},       {"state", "waiting"},
                  {"direct", true},        {"code", "0123456789abcdef"}, {"region", 3},
                  {"remaining", 900}};
    for (auto& [key, changed] : changes.items()) {
        // A discarded value stands for removing the member. Null cannot play that part, because a
        // member present with null is a case of its own, as with state and direct below.
        if (changed.is_discarded()) {
            value.erase(key);
        } else {
            value[key] = changed;
        }
    }
    return value;
}

TEST(RankedProtocol, RepliesOfTheRankedShapeAreAccepted) {
    // These mark how loose the check is: unknown members pass, state may be any string, remaining
    // may be negative, and character and players may be absent or null. A player id may be a
    // string or any number, even 1.5 or the largest unsigned 64-bit value.
    const char* accepted[] = {
        R"({"session": null})",
        R"({"session": null, "character": null, "players": null, "extra": [1, {"x": 2}]})",
        R"({"session": {"challenger": "", "opponent": "", "state": "later", "code": "x",
            "region": 5, "remaining": -3}})",
        R"({"session": null, "character": {"name": "Ébène", "region": 1, "available": false,
            "level": 80}})",
        R"({"session": null, "players": [{"id": 7, "name": "A"}, {"id": "7x", "name": "B"},
            {"id": 1.5, "name": "C"}, {"id": 18446744073709551615, "name": "D"}]})",
        R"({"players": [], "session": null})",
    };
    for (const char* text : accepted) {
        SCOPED_TRACE(text);
        EXPECT_NO_THROW(validate_reply(decode_json(text)));
    }
    EXPECT_NO_THROW(validate_reply(Json{{"session", session()}}));
    // The direct member may be missing, yet when present it must be a boolean: the refused list
    // has both null and the string "true" for it.
    EXPECT_NO_THROW(
        validate_reply(Json{{"session", session({{"direct", Json(Json::value_t::discarded)}})}}));
}

TEST(RankedProtocol, RepliesOfAnyOtherShapeAreValueErrors) {
    const Json gone(Json::value_t::discarded);
    // Session must be present, even if null. Region must be an integer from 1 to 5, so 0, 6 and
    // 3.0 all fail. Ids that are empty, boolean or null are refused, as are repeated ones.
    const Json refused[] = {
        Json::array(),
        "session",
        Json::object(),
        Json{{"character", nullptr}},
        Json{{"session", "none"}},
        Json{{"session", Json::array()}},
        Json{{"session", session({{"challenger", gone}})}},
        Json{{"session", session({{"opponent", 3}})}},
        Json{{"session", session({{"state", nullptr}})}},
        Json{{"session", session({{"code", gone}})}},
        Json{{"session", session({{"region", 0}})}},
        Json{{"session", session({{"region", 6}})}},
        Json{{"session", session({{"region", 3.0}})}},
        Json{{"session", session({{"region", "3"}})}},
        Json{{"session", session({{"remaining", 1.5}})}},
        Json{{"session", session({{"remaining", gone}})}},
        Json{{"session", session({{"direct", "true"}})}},
        Json{{"session", session({{"direct", nullptr}})}},
        Json{{"session", nullptr}, {"character", "Ébène"}},
        Json{{"session", nullptr},
             {"character", {{"name", "A"}, {"region", 6}, {"available", true}}}},
        Json{{"session", nullptr}, {"character", {{"name", "A"}, {"region", 1}}}},
        Json{{"session", nullptr}, {"character", {{"region", 1}, {"available", true}}}},
        Json{{"session", nullptr}, {"players", Json::object()}},
        Json{{"session", nullptr}, {"players", {{{"id", 1}}}}},
        Json{{"session", nullptr}, {"players", {{{"name", "A"}}}}},
        Json{{"session", nullptr}, {"players", {{{"id", ""}, {"name", "A"}}}}},
        Json{{"session", nullptr}, {"players", {{{"id", true}, {"name", "A"}}}}},
        Json{{"session", nullptr}, {"players", {{{"id", nullptr}, {"name", "A"}}}}},
        Json{{"session", nullptr},
             {"players", {{{"id", 1}, {"name", "A"}}, {{"id", 1}, {"name", "B"}}}}},
        // The same row key twice: the table could not tell which player was meant.
        Json{{"session", nullptr},
             {"players", {{{"id", 1}, {"name", "A"}}, {{"id", "1"}, {"name", "B"}}}}},
        Json{{"session", nullptr}, {"players", {"A"}}},
    };
    for (const Json& reply : refused) {
        SCOPED_TRACE(reply.dump());
        EXPECT_THROW(validate_reply(reply), ValueError);
    }
}

// A template keeps the concrete exception type inside the exception_ptr; a parameter of a base
// type would slice it, and failure_text could no longer tell the failures apart.
template <typename Failure>
std::string text_for(Failure failure) {
    return failure_text(std::make_exception_ptr(std::move(failure)));
}

TEST(RankedProtocol, EachFailureHasItsStatusLineText) {
    struct Case {
        int status;
        std::string body;
        std::string text;
    };
    // A 401 has a fixed text that wins over the service's own. Otherwise the error member is shown
    // if it is a string with something left after cleaning, and the HTTP status is named if not.
    // Text over the limit is cut to 300 characters plus an ellipsis.
    const Case cases[] = {
        {401, R"({"error": "Pas toi."})",
         "Associe d’abord cet appareil à Discord depuis la fenêtre principale."},
        {404, R"({"error": "Cette invitation n’existe pas."})", "Cette invitation n’existe pas."},
        {409, R"({"detail": 1, "error": "Déjà pris."})", "Déjà pris."},
        {500, "<html>oops</html>", "Session indisponible (HTTP 500)."},
        {400, R"(["error"])", "Session indisponible (HTTP 400)."},
        {400, R"({"error": 3})", "Session indisponible (HTTP 400)."},
        {400, R"({"error": null})", "Session indisponible (HTTP 400)."},
        {400, R"({"error": ""})", "Session indisponible (HTTP 400)."},
        {302, "", "Session indisponible (HTTP 302)."},
        // The service's text under the display rule: one line, nothing invisible.
        {409, R"({"error": "Déjà\u2028Session classée active\u202e"})",
         "Déjà Session classée active"},
        {409, R"({"error": "\u200b\n"})", "Session indisponible (HTTP 409)."},
        {409, R"({"error": ")" + std::string(1 << 20, 'x') + R"("})", std::string(300, 'x') + "…"},
    };
    for (const auto& [status, body, text] : cases) {
        // Shortened because the last body is over a megabyte long.
        SCOPED_TRACE(body.substr(0, 80));
        EXPECT_EQ(text_for(HttpStatusError(status, body)), text);
    }
    const std::string unreachable = "Impossible de joindre Korvalt. Réessaie dans un instant.";
    // From here on the exception's own message is dropped. A reply refused by validate_reply is a
    // ValueError, so it reads the same as a lost connection.
    EXPECT_EQ(text_for(NetworkError("Connection refused")), unreachable);
    EXPECT_EQ(text_for(OsError("disk")), unreachable);
    EXPECT_EQ(text_for(ValueError("not JSON")), unreachable);
    EXPECT_EQ(text_for(std::bad_alloc()), unreachable);
}

TEST(RankedProtocol, JsonEqualityIgnoresMemberOrderOnly) {
    EXPECT_TRUE(same_json(decode_json(R"({"a": 1, "b": [1, {"x": 2, "y": 3}]})"),
                          decode_json(R"({"b": [1, {"y": 3, "x": 2}], "a": 1})")));
    EXPECT_FALSE(same_json(decode_json("[1, 2]"), decode_json("[2, 1]")));
    // A member holding null is not the same as a missing one.
    EXPECT_FALSE(same_json(decode_json(R"({"a": 1})"), decode_json(R"({"a": 1, "b": null})")));
    EXPECT_FALSE(same_json(decode_json(R"({"a": 1})"), decode_json(R"({"b": 1})")));
    EXPECT_FALSE(same_json(decode_json(R"({"a": "1"})"), decode_json(R"({"a": 1})")));
    // The same first members, then another order.
    EXPECT_TRUE(same_json(decode_json(R"({"a": 1, "b": 2, "c": 3, "d": 4})"),
                          decode_json(R"({"a": 1, "b": 2, "d": 4, "c": 3})")));
    // The order differs here as well, but b is 2 on one side and 4 on the other, so values must be
    // compared by key even once the orders part.
    EXPECT_FALSE(same_json(decode_json(R"({"a": 1, "b": 2, "c": 3})"),
                           decode_json(R"({"a": 1, "c": 3, "b": 4})")));
    EXPECT_FALSE(same_json(decode_json(R"({"a": 1, "b": 2})"), decode_json(R"({"a": 1, "c": 2})")));
    EXPECT_FALSE(same_json(decode_json(R"({"a": 1, "b": 2})"), decode_json(R"({"a": 2, "b": 2})")));
}

TEST(RankedProtocol, MinutesAreRoundedUp) {
    // Rounding goes towards positive infinity: 61 seconds give 2 minutes, while -61 give -1 and -1
    // gives 0. The last two rows are the signed and unsigned 64-bit maxima, where adding 59 before
    // dividing by 60 would overflow.
    const std::pair<Json, std::string> cases[] = {
        {0, "0"},
        {1, "1"},
        {59, "1"},
        {60, "1"},
        {61, "2"},
        {5400, "90"},
        {-1, "0"},
        {-61, "-1"},
        {Json(9223372036854775807LL), "153722867280912931"},
        {Json(18446744073709551615ULL), "307445734561825861"},
    };
    for (const auto& [seconds, minutes] : cases)
        EXPECT_EQ(minutes_left(seconds), minutes) << seconds;
}

TEST(RankedProtocol, RegionsNamesAndTrimming) {
    // 1 and 5 are the ends of the region range that validate_reply accepts.
    EXPECT_EQ(region_name(1), "Amériques");
    EXPECT_EQ(region_name(5), "Chine");
    EXPECT_EQ(trimmed("  \tÉbène-Hyjal \n"), "Ébène-Hyjal");
    EXPECT_EQ(trimmed("   "), "");
    // Unicode's white space too, as a pasted code or name brings it, and nothing more.
    EXPECT_EQ(trimmed("\u00A0a1b2c3d4e5f60718\u202F\u3000"), "a1b2c3d4e5f60718");
    EXPECT_EQ(trimmed("\u2028\u0085Arthéon\u2003\n"), "Arthéon");
    EXPECT_EQ(trimmed("\u00A0\u2009"), "");
    EXPECT_EQ(trimmed("A\u00A0B"), "A\u00A0B");
    EXPECT_EQ(trimmed("\u200BA"), "\u200BA");                // zero-width space is no white space
    // 0xC2 and 0xE2 0x80 are how the no-break space and the U+2000 spaces begin, so trimming has
    // to match whole sequences and not single bytes.
    EXPECT_EQ(trimmed("\xC2 x\xE2\x80"), "\xC2 x\xE2\x80");  // broken sequences stay
    // Numbers and strings both become plain text without quotes, so the ids 1 and "1" would read
    // alike; validate_reply refuses such a pair.
    EXPECT_EQ(id_text(Json(7)), "7");
    EXPECT_EQ(id_text(Json("x7")), "x7");
}

}  // namespace
}  // namespace korvalt::desktop::ranked
