// The sync loop: uploads the save each time the game has finished writing it and
// keeps Online.lua in step with the ratings the service returns.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "sync/pairing.hpp"
#include "sync/request.hpp"

namespace korvalt {

inline constexpr std::size_t MAX_SAVE = 8388608;
inline constexpr double SETTLE_SECONDS = 2;
inline constexpr std::int64_t SETTLE_NS = 2000000000;
inline constexpr double CYCLE_SECONDS = 20;
// After failed uploads the same save is sent again one cycle later, then twice as long
// after each further failure, up to this (a changed save goes at once): on a line too
// slow for it, or with a service down for the night, each attempt would send most of a
// large save again while the player plays.
inline constexpr std::int64_t UPLOAD_RETRY_MAX_NS = 600'000'000'000;

inline constexpr std::string_view ACTIVE_PREFIX = "Synchronisation active ·";

// Takes a message and whether it reports an error.
using StatusCallback = std::function<void(const std::string& message, bool error)>;
// Nanoseconds since the Unix epoch.
using WallClock = std::function<std::int64_t()>;

// Runs until `pause` asks to stop, or for one cycle with `once`. `wall_clock` tells
// when the save has settled and when a failed upload may be tried again. Throws RuntimeError
// when the service no longer knows the device; with `once`, every failure of the cycle.
void sync_loop(const std::string& server, const std::string& token,
               const std::filesystem::path& save, const std::filesystem::path& cache, bool once,
               const Pause& pause, const StatusCallback& status, const WallClock& wall_clock = {},
               const ServiceChannel& channel = {});

}  // namespace korvalt
