/*
 * Drops the message and returns at once, without waiting for a reader.
 */
#include "platform/start_failure.hpp"

namespace korvalt::platform {

void show_start_failure(const std::string&) noexcept {}

}  // namespace korvalt::platform
