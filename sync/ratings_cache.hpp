// The addon's ratings cache Online.lua, rewritten from the service's rating rows.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "sync/json.hpp"

namespace korvalt {

inline constexpr std::string_view CACHE_HEADER = "-- Korvalt companion cache.";

// A Lua string literal holding every byte of `text` as a \ddd escape.
std::string lua_string(std::string_view text);

// The cache text for `rows` (a JSON array of rating rows). Throws ValueError
// "Cote en ligne invalide." at the first invalid row.
std::string cache_text(const Json& rows);

// Rewrites the cache at `path` from `rows`, only when `path` is an existing regular
// file and only when its text changes; true when it was rewritten. Throws ValueError
// or OsError.
bool cache_ratings(const std::filesystem::path& path, const Json& rows);

}  // namespace korvalt
