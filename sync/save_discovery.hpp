// Finding the addon's save file in the game folder.
#pragma once

#include <filesystem>
#include <optional>

namespace korvalt {

// The save path: `provided` checked and resolved, else the one save (or the one
// account's save to be) under `wow`/WTF/Account. Throws ValueError.
std::filesystem::path find_save(
    const std::filesystem::path& wow,
    const std::optional<std::filesystem::path>& provided = std::nullopt);

}  // namespace korvalt
