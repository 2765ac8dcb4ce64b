// The check for a newer release than this build, on the public site.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

#include "sync/http.hpp"
#include "sync/json.hpp"
#include "updates/release.hpp"

namespace korvalt::updates {

// The largest release description we read, in bytes.
inline constexpr std::size_t MAX_DESCRIPTION = 8192;
inline constexpr std::chrono::milliseconds CHECK_TIMEOUT{20000};
// The whole check, however the site sends its few bytes: a site that trickles them
// would otherwise hold "Vérification…" for as long as it likes.
inline constexpr std::chrono::milliseconds CHECK_DEADLINE{30000};

// Where the public site is and how we reach it; production values by default.
struct UpdateSite {
    std::string origin = UPDATE_SERVER;
    const Opener* opener = nullptr;  // absent: the shared OPENER()
    // Replaces the check's 20 seconds and the download's 30 for every wait: tests of a
    // site that falls silent use a shorter limit.
    std::optional<std::chrono::milliseconds> timeout = std::nullopt;
    // Replaces the check's overall deadline (CHECK_DEADLINE), for the same tests.
    std::optional<std::chrono::milliseconds> deadline = std::nullopt;
    // Whether only a release that names its page for Linux (names_linux_page) is on
    // offer: the Linux program reads the Windows program's description, whose package
    // it cannot install, and downloads a release from that page.
    bool needs_linux_page = false;

    const Opener& channel() const { return opener != nullptr ? *opener : OPENER(); }
};

// Asks the public site for its release description: the description when it is newer
// than this build (and names its Linux page, where the site needs one), absent when it
// is the same or older (or names no such page). Reads at most 8193 bytes of the reply.
// Throws OsError (network and HTTP status errors) and ValueError.
std::optional<Json> check_release(const UpdateSite& site = {});

}  // namespace korvalt::updates
