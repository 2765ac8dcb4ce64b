// What the desktop program adds to the engine's game-folder unit: the folder a user
// picks and the account folder a user picks. Plain file-system questions, no windows.
#pragma once

#include <filesystem>

#include "sync/game_folder.hpp"

namespace korvalt::desktop {

using korvalt::account_root;
using korvalt::has_addon;
using korvalt::ratings_cache_file;
using korvalt::saved_variables_folders;

// `chosen`, or its `_forever_` sub-folder when it has one: the game's installation
// folder stands for its WoW Forever edition.
std::filesystem::path forever_folder(const std::filesystem::path& chosen);
// `path` made absolute with links resolved; as absolute as it gets when that fails.
std::filesystem::path resolved(const std::filesystem::path& path);
// Korvalt.lua in `chosen`, which must be the SavedVariables folder of an account of
// `wow`. Throws ValueError otherwise.
std::filesystem::path chosen_save(const std::filesystem::path& chosen,
                                  const std::filesystem::path& wow);

}  // namespace korvalt::desktop
