// Decoding of the JSON replies of the service and the public site.
//
// Replies may come in UTF-8, UTF-16 or UTF-32, with or without a byte order mark.
// Member order is kept. Whole numbers (7) stay integers, distinct from 7.0 and 7e0.
// A lone surrogate escape ("\ud800") is accepted, as JSON allows, and kept in the
// text as its generalised UTF-8 form: such a text is not valid UTF-8, and whoever
// needs real UTF-8 (the ratings cache, a description written back) refuses it there.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace korvalt {

using Json = nlohmann::ordered_json;

// How numbers are decoded.
enum class Numbers {
    values,  // as numbers
    // A number whose value would be written back in another form than it came (1E2,
    // 1.50, -0, a whole number beyond 64 bits) is kept as its text, a number text, so
    // that a document we only pass on keeps its numbers exactly. Every other number,
    // whole numbers within 64 bits among them, is a number as with `values`. nlohmann
    // has no such type: a number text is a binary value of a subtype of ours, which
    // only encode_json_ascii writes back as a number.
    as_sent,
};

// Throws ValueError when `bytes` is not one JSON text.
Json decode_json(std::string_view bytes, Numbers numbers = Numbers::values);

// Whether `value` is a number kept as its text by Numbers::as_sent.
bool is_number_text(const Json& value);

// How encode_json_ascii lays its text out, always on one line: compact, or with ", "
// between members and elements and ": " after each member name.
enum class JsonLayout { compact, spaced };

// JSON text of `value` in pure ASCII (every other character as a \u escape with
// lower-case digits), number texts written as they came. Throws ValueError when a text
// of it, member names included, is not valid UTF-8 (a lone surrogate): that cannot be
// written as JSON.
std::string encode_json_ascii(const Json& value, JsonLayout layout = JsonLayout::compact);

// Whether every text of `value`, member names included, is valid UTF-8, that is
// whether encode_json_ascii can write it.
bool has_valid_texts(const Json& value);

// Whether `text` is well-formed UTF-8 (no surrogates, no overlong forms).
bool is_valid_utf8(std::string_view text);

}  // namespace korvalt
