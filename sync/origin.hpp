// The service origin given on the command line.
#pragma once

#include <string>
#include <string_view>

namespace korvalt {

// `text` without any trailing "/".
std::string strip_trailing_slashes(std::string_view text);

// Whether `origin` (already stripped) is an HTTPS origin, or plain HTTP for localhost
// or 127.0.0.1: a scheme and an authority, and no path, query, fragment or user info.
bool is_valid_origin(std::string_view origin);

}  // namespace korvalt
