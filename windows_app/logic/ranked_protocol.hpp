// What the ranked window says to the service and how it reads the answers: the form
// encoding of actions, the three request forms on the one ranked path, the shape a
// reply must have, and the status-line text of each failure. No network and no
// widgets here.
#pragma once

#include <array>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sync/json.hpp"

namespace korvalt::desktop::ranked {

// Region names in the order the game numbers them from 1.
inline constexpr std::array<std::string_view, 5> REGIONS = {"Amériques", "Corée", "Europe",
                                                            "Taïwan", "Chine"};
inline constexpr std::string_view PATH = "/api/ranked/session";

inline constexpr const char* UNREACHABLE_TEXT =
    "Impossible de joindre Korvalt. Réessaie dans un instant.";
inline constexpr const char* UNPAIRED_TEXT =
    "Associe d’abord cet appareil à Discord depuis la fenêtre principale.";

// Ordered name and value pairs of an action.
using Fields = std::vector<std::pair<std::string, std::string>>;

// application/x-www-form-urlencoded: unreserved ASCII as it is, a space as "+",
// every other byte as "%XX" in upper case. The result is pure ASCII.
std::string form_encode(const Fields& fields);

// One request as the worker sends it: GET on `target` without a body, or POST with it.
struct Request {
    std::string target;
    std::optional<std::string> body;
    bool quiet = false;
    // Whether the service may get it twice (a lost reply sends it again): a refresh, a
    // preview and the availability changes ("available", "away"); never a challenge,
    // a creation, an acceptance or a closing, which it would carry out twice.
    bool repeatable = true;
};

// A plain refresh (no preview, no fields), an invitation preview ("?code=" query) or
// an action (fields as a POST body). A preview and fields never come together.
Request make_request(const std::string& preview, bool quiet, const Fields& fields);

// Returns `reply` when it has the shape of a ranked reply: `session` present, null or
// a session record; `character`, where present and not null, a character record;
// `players`, where present and not null, an array of player records with unique ids.
// Otherwise ValueError.
const Json& validate_reply(const Json& reply);

// The text form of a player's id: a text as it is, a number in decimal.
std::string id_text(const Json& id);

// The status-line text for a failed request: the exception as it escaped the service
// request or the reply check.
std::string failure_text(const std::exception_ptr& failure);

// Whether a failed request says that the service no longer knows the device (401).
bool is_unpaired(const std::exception_ptr& failure);

// Equality of JSON values in which object members may come in any order.
bool same_json(const Json& a, const Json& b);

// `remaining` seconds as whole minutes rounded up (0 -> 0, 1 -> 1, 61 -> 2).
std::string minutes_left(const Json& remaining);

// The name of region `number` (1 to 5; validated replies never hold another).
std::string region_name(const Json& number);

// `text` without white space (Unicode's, the no-break spaces among it) at either end.
std::string trimmed(std::string_view text);

}  // namespace korvalt::desktop::ranked
