// The release description that the public site publishes and the rules by which we
// accept one. No network here: the check itself is in release_check.hpp.
//
// A description is kept as the JSON object it came as: members we do not know, their
// order and the texts of their numbers (decoded with Numbers::as_sent) travel with it
// into the staging folder.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "sync/build_config.hpp"
#include "sync/json.hpp"

namespace korvalt::updates {

// The version of this build, in the version format below.
using build::VERSION;
// Origin of the release description, of the packages and of the public guide page.
inline constexpr const char* UPDATE_SERVER = build::UPDATE_SERVER;
// The largest package a description may announce, in bytes (128 MiB).
inline constexpr std::int64_t MAX_INSTALLER = 134217728;
// (major, minor, patch); compared element by element.
using Version = std::array<std::uint32_t, 3>;

// The triple of a text of exactly three groups of 1 to 5 decimal digits joined by
// single dots ("0.1.12"; leading zeros do not count). Anything else, a value that is
// not a text included: ValueError "Version de mise à jour invalide.".
Version version_tuple(const Json& value);

// Returns `release` itself when it is an object whose texts are all valid UTF-8 with
// a valid `version`, the `path`
// "/downloads/Korvalt-Sync-{version}-Windows-x64.msi", a `sha256` of 64 lowercase hex
// digits and an integer `size` from 1 to MAX_INSTALLER, tested in that order; else
// the ValueError of the first rule broken.
const Json& validate_release(const Json& release);

// Whether `release` (already valid) is strictly newer than this build.
bool is_newer(const Json& release);

// Whether `release` names its page for Linux players: a `linux_page` that is a path on
// the public site (one "/" first, then printable ASCII without blanks, quotes or
// backslashes, at most 2000 characters). Anything else there (another site's address
// included: the browser opens only pages of the site the release came from) names none.
bool names_linux_page(const Json& release);

// The page from which a Linux player downloads `release`: its `linux_page` joined to the
// public site `site` when it names one (names_linux_page), else the site's guide page.
std::string linux_download_page(const Json& release, const std::string& site);

}  // namespace korvalt::updates
