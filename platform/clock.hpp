// Clocks: wall clock in nanoseconds and the local time of day.
#pragma once

#include <cstdint>
#include <string>

namespace korvalt::platform {

// Nanoseconds since the Unix epoch.
std::int64_t wall_clock_ns();

// The local time of day as "HH:MM:SS" on the 24-hour clock.
std::string local_time_of_day();

}  // namespace korvalt::platform
