// Bytes from the operating system's secure random source, for names no other writer
// may pick.
#pragma once

#include <cstddef>
#include <cstdint>

namespace korvalt::platform {

// Fills `count` bytes at `out`. Throws OsError when the source is unavailable.
void random_bytes(std::uint8_t* out, std::size_t count);

}  // namespace korvalt::platform
