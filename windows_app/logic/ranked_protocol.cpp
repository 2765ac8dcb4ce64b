/*
 * Builds the outgoing requests of the ranked session and checks, compares and words what comes
 * back. An action's fields pass through the form encoder into a request body, while a preview
 * passes through the same encoder into the query. A decoded reply goes through nested shape checks
 * that all end in one ValueError, and the helpers that read regions, ids and remaining time rely
 * on those checks having passed. A failure caught elsewhere comes in as an exception pointer and
 * is sorted by rethrowing it. The functions keep no state between calls.
 */
#include "windows_app/logic/ranked_protocol.hpp"

#include <set>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "platform/errors.hpp"
#include "windows_app/logic/display_text.hpp"

namespace korvalt::desktop::ranked {
namespace {

bool unreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

// Works on bytes, not characters, so "é" (C3 A9) becomes "%C3%A9". A literal "+" becomes "%2B",
// which keeps it distinct from an encoded space.
void encode_into(std::string& out, std::string_view text) {
    static constexpr char HEX[] = "0123456789ABCDEF";
    // The bytes must be unsigned: with a signed char, a byte from 0x80 up would be negative and c
    // >> 4 would index before HEX.
    for (const unsigned char c : text) {
        if (unreserved(c)) {
            out += static_cast<char>(c);
        } else if (c == ' ') {
            out += '+';
        } else {
            out += '%';
            out += HEX[c >> 4];
            out += HEX[c & 15];
        }
    }
}

// Being noreturn, it lets the checks below dereference what they have just tested without an else
// branch.
[[noreturn]] void refuse() {
    throw ValueError("Réponse de session classée invalide.");
}

bool is_text(const Json& object, const char* member) {
    const auto found = object.find(member);
    return found != object.end() && found->is_string();
}

// Accepts signed and unsigned integers but not a floating-point number, so 3.0 is refused where 3
// passes.
bool is_integer(const Json& object, const char* member) {
    const auto found = object.find(member);
    return found != object.end() && found->is_number_integer();
}

bool is_region(const Json& object, const char* member) {
    if (!is_integer(object, member)) return false;
    const Json& value = object.at(member);
    // Each value is compared in the 64-bit type it is stored in, so none is converted out of range
    // before the test.
    if (value.is_number_unsigned())
        return value.get<std::uint64_t>() >= 1 && value.get<std::uint64_t>() <= 5;
    const auto number = value.get<std::int64_t>();
    return number >= 1 && number <= 5;
}

bool is_boolean(const Json& object, const char* member) {
    const auto found = object.find(member);
    return found != object.end() && found->is_boolean();
}

void check_session(const Json& session) {
    // A null session is a valid answer; only a present record has to be complete.
    if (session.is_null()) return;
    // The object test comes first because the member lookups after it assume an object.
    if (!session.is_object() || !is_text(session, "challenger") || !is_text(session, "opponent") ||
        !is_text(session, "state") || !is_text(session, "code") || !is_region(session, "region") ||
        !is_integer(session, "remaining"))
        refuse();
    // Optional, but when present it must be a boolean: an explicit null is refused.
    if (session.contains("direct") && !is_boolean(session, "direct")) refuse();
}

void check_character(const Json& character) {
    if (character.is_null()) return;
    if (!character.is_object() || !is_text(character, "name") || !is_region(character, "region") ||
        !is_boolean(character, "available"))
        refuse();
}

void check_players(const Json& players) {
    if (players.is_null()) return;
    if (!players.is_array()) refuse();
    // Ids are told apart by the text the table keys its rows with, so that a row
    // always names exactly one player.
    std::set<std::string> ids;
    for (const Json& player : players) {
        if (!player.is_object() || !is_text(player, "name")) refuse();
        const auto id = player.find("id");
        if (id == player.end()) refuse();
        const bool usable =
            id->is_number() || (id->is_string() && !id->get_ref<const std::string&>().empty());
        // Since the text form is compared, the number 7 and the string "7" count as duplicates,
        // and the whole reply is refused.
        if (!usable || !ids.insert(id_text(*id)).second) refuse();
    }
}

}  // namespace

std::string form_encode(const Fields& fields) {
    std::string body;
    for (const auto& [name, value] : fields) {
        // Once one pair is written the body holds at least its "=", so the separator is right even
        // after an empty name and value. Two pairs give "a=1&b=x+y".
        if (!body.empty()) body += '&';
        encode_into(body, name);
        body += '=';
        encode_into(body, value);
    }
    return body;
}

Request make_request(const std::string& preview, bool quiet, const Fields& fields) {
    Request request{std::string(PATH), std::nullopt, quiet};
    if (!preview.empty()) {
        request.target += "?code=";
        encode_into(request.target, preview);
    }
    if (!fields.empty()) {
        request.body = form_encode(fields);
        // The first pair's value is taken as the action, without looking at its name, so callers
        // must put the action first. Any other value there makes the request unrepeatable.
        const std::string& action = fields.front().second;
        request.repeatable = action == "available" || action == "away";
    }
    return request;
}

const Json& validate_reply(const Json& reply) {
    if (!reply.is_object()) refuse();
    const auto session = reply.find("session");
    // A missing session is refused although a null one passes; the other two members may be
    // absent.
    if (session == reply.end()) refuse();
    check_session(*session);
    if (const auto character = reply.find("character"); character != reply.end())
        check_character(*character);
    if (const auto players = reply.find("players"); players != reply.end()) check_players(*players);
    // Returns the very object passed in, not a copy, so the result lives only as long as the
    // argument.
    return reply;
}

std::string id_text(const Json& id) {
    if (id.is_string()) return id.get<std::string>();
    return id.dump();
}

// The pointer must hold an exception, since rethrowing a null one is undefined.
std::string failure_text(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const HttpStatusError& refused) {
        // Tested before the body is read, so a 401 gives the pairing text whatever error the
        // service sent with it.
        if (refused.status() == 401) return UNPAIRED_TEXT;
        // Needs its own try: the catch (...) below does not cover exceptions thrown inside this
        // handler.
        try {
            const Json body = decode_json(refused.body());
            if (body.is_object()) {
                const auto error = body.find("error");
                if (error != body.end() && error->is_string() &&
                    !display_text(error->get_ref<const std::string&>()).empty())
                    return display_text(error->get_ref<const std::string&>());
            }
        } catch (const ValueError&) {
            // Not JSON: the status alone says what happened.
        }
        return "Session indisponible (HTTP " + std::to_string(refused.status()) + ").";
    } catch (...) {
        // Network and other system failures, a reply that is not JSON or not of the
        // ranked shape; and, so that the window never waits for a reply that cannot
        // come, anything else that went wrong on the way.
        return UNREACHABLE_TEXT;
    }
}

bool is_unpaired(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const HttpStatusError& refused) {
        return refused.status() == 401;
    } catch (...) {
        return false;
    }
}

bool same_json(const Json& a, const Json& b) {
    if (a.is_object() && b.is_object()) {
        // With equal sizes and unique keys, finding every member of a in b is enough; b cannot
        // hold an extra one.
        if (a.size() != b.size()) return false;
        // Members in the same order, the usual case, compare pairwise; from the first
        // difference of order on, b's members are found through a hash index (an
        // object's own lookup walks all its members: n² for the whole object).
        auto mine = a.begin();
        auto theirs = b.begin();
        // Equal sizes also keep theirs from running past its end while mine still has members.
        for (; mine != a.end() && mine.key() == theirs.key(); ++mine, ++theirs)
            if (!same_json(*mine, *theirs)) return false;
        // Holds views and pointers into b, valid for this call only. For a = {x, y, z} and b = {x,
        // z, y}, x is matched pairwise and only z and y are indexed.
        std::unordered_map<std::string_view, const Json*> rest;
        for (; theirs != b.end(); ++theirs) rest.emplace(theirs.key(), &*theirs);
        for (; mine != a.end(); ++mine) {
            const auto other = rest.find(mine.key());
            if (other == rest.end() || !same_json(*mine, *other->second)) return false;
        }
        return true;
    }
    if (a.is_array() && b.is_array()) {
        if (a.size() != b.size()) return false;
        for (std::size_t i = 0; i < a.size(); ++i)
            if (!same_json(a[i], b[i])) return false;
        return true;
    }
    return a == b;
}

std::string minutes_left(const Json& remaining) {
    // Rounded up without overflow for any 64-bit value, negative ones included.
    if (remaining.is_number_unsigned()) {
        // Adding 59 before dividing could overflow near the maximum; testing the remainder cannot.
        // 125 gives 2 + 1 = 3.
        const auto seconds = remaining.get<std::uint64_t>();
        return std::to_string(seconds / 60 + (seconds % 60 != 0 ? 1 : 0));
    }
    // Division truncates toward zero, which already rounds a negative value up: -90 gives -1 with
    // remainder -30, and nothing is added.
    const auto seconds = remaining.get<std::int64_t>();
    return std::to_string(seconds / 60 + (seconds % 60 > 0 ? 1 : 0));
}

std::string region_name(const Json& number) {
    const auto index = number.get<std::int64_t>();
    // A number outside the table gives an empty string rather than an out-of-bounds read; 3 reads
    // index 2, "Europe".
    if (index < 1 || index > static_cast<std::int64_t>(REGIONS.size())) return {};
    return std::string(REGIONS[static_cast<std::size_t>(index - 1)]);
}

namespace {

// Unicode's white space (the White_Space property), a pasted no-break space among them.
bool is_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

// The character of UTF-8 `text` that starts at byte `at` and its length in bytes; a
// byte that starts no well-formed character stands for itself.
std::pair<char32_t, std::size_t> character_at(std::string_view text, std::size_t at) {
    const auto lead = static_cast<unsigned char>(text[at]);
    const std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
    // Bytes 0x80 to 0xBF only continue a character, and 0xC0 and 0xC1 could only start overlong
    // forms. The size test stops a character cut off at the end of the text from being read past
    // it.
    if (length == 1 || lead < 0xC2 || at + length > text.size()) return {lead, 1};
    // The mask keeps the lead byte's payload bits. E2 80 AF has length 3 and mask 0x0F, so c goes
    // 0x2, 0x80, 0x202F, a narrow no-break space.
    char32_t c = lead & (0x7F >> length);
    for (std::size_t i = 1; i < length; ++i) {
        const auto next = static_cast<unsigned char>(text[at + i]);
        if ((next & 0xC0) != 0x80) return {lead, 1};
        c = (c << 6) | (next & 0x3F);
    }
    return {c, length};
}

}  // namespace

std::string trimmed(std::string_view text) {
    std::size_t first = 0;
    while (first < text.size()) {
        const auto [c, length] = character_at(text, first);
        if (!is_space(c)) break;
        first += length;
    }
    std::size_t end = text.size();
    // If the text is all white space, first has already reached the end and the result is empty.
    while (end > first) {
        std::size_t start = end - 1;  // the last character's first byte
        while (start > first && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
        const auto [c, length] = character_at(text, start);
        // The character must reach exactly to end; otherwise stray continuation bytes follow it
        // and trimming stops. For "a" then C2 A0, start moves back to 1, 1 + 2 equals 3, and end
        // becomes 1.
        if (start + length != end || !is_space(c)) break;
        end = start;
    }
    return std::string(text.substr(first, end - first));
}

}  // namespace korvalt::desktop::ranked
