// Writing a small file whole: readers see the old content or the new one, never a
// mix, and no temporary file outlives the call.
#pragma once

#include <chrono>
#include <filesystem>
#include <string_view>

#include "platform/files.hpp"

namespace korvalt {

// Writes `content` through "<name>.<12 hex>.tmp" in the same folder and one replacing
// rename. The folder must exist. Throws OsError; the target then keeps its content.
void atomic_write(const std::filesystem::path& path, std::string_view content,
                  platform::Access access = platform::Access::usual);

// Only a writer killed between creating its temporary file and the rename (a crash, a
// power cut) leaves "<name>.<12 hex>.tmp" behind. Removes such files directly in
// `folder` once they are older than `age`: a live write lasts milliseconds, so an old
// one is no writer's any more (a write whose file vanished under it would only fail,
// never touch its target). Never throws; what cannot be removed stays.
void remove_stale_temporaries(const std::filesystem::path& folder, std::chrono::minutes age);

}  // namespace korvalt
