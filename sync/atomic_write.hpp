// Writing a small file whole: readers see the old content or the new one, never a
// mix, and no temporary file outlives the call.
#pragma once

#include <filesystem>
#include <string_view>

#include "platform/files.hpp"

namespace korvalt {

// Writes `content` through "<name>.<12 hex>.tmp" in the same folder and one replacing
// rename. The folder must exist. Throws OsError; the target then keeps its content.
void atomic_write(const std::filesystem::path& path, std::string_view content,
                  platform::Access access = platform::Access::usual);

}  // namespace korvalt
