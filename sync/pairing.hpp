// Pairing the device token with the player's Discord account.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <variant>

#include "sync/json.hpp"
#include "sync/request.hpp"

namespace korvalt {

// Takes a number of seconds, waits, and returns true when the caller must stop.
using Pause = std::function<bool(double seconds)>;
// Opens the pairing page or throws.
using PageOpener = std::function<void(const std::string& address)>;
using MonotonicClock = std::function<std::chrono::steady_clock::time_point()>;

inline constexpr std::chrono::seconds PAIRING_TIME{590};
inline constexpr double PAIRING_POLL = 3;

// Whether the service knows the token as paired; false without request for an
// absent or empty token, and for a 401 reply.
bool linked(const std::string& server, const std::optional<std::string>& token,
            const ServiceChannel& channel = {});

// Pairs the token: the /api/me reply once paired, or absent when `pause` asked to stop.
std::optional<Json> associate(const std::string& server, const std::string& token,
                              const PageOpener& open_page, const Pause& pause,
                              const MonotonicClock& now = std::chrono::steady_clock::now,
                              const ServiceChannel& channel = {});

}  // namespace korvalt
