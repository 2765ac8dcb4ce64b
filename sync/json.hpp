// Decoding of the JSON replies of the service and the public site.
//
// Replies may come in UTF-8, UTF-16 or UTF-32, with or without a byte order mark.
// Member order is kept. Whole numbers (7) stay integers, distinct from 7.0 and 7e0.
// A lone surrogate escape ("\ud800") is accepted, as JSON allows, and kept in the
// text as its generalised UTF-8 form: such a text is not valid UTF-8, and whoever
// needs real UTF-8 (the ratings cache) refuses it there.
#pragma once

#include <nlohmann/json.hpp>
#include <string_view>

namespace korvalt {

using Json = nlohmann::ordered_json;

// Throws ValueError when `bytes` is not one JSON text.
Json decode_json(std::string_view bytes);

// Whether `text` is well-formed UTF-8 (no surrogates, no overlong forms).
bool is_valid_utf8(std::string_view text);

}  // namespace korvalt
