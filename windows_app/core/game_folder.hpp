// What the desktop program adds to the engine's game-folder unit: the folder a user
// picks and the account folder a user picks, plain file-system questions, and the
// search for the default game folder on a worker. No windows.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>

#include "sync/game_folder.hpp"
#include "windows_app/logic/events.hpp"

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

// The game folder that the search proposes.
inline constexpr EventKind<std::filesystem::path> GAME_FOUND{"game-found"};

// Runs `search` on a worker and posts GAME_FOUND with its answer. The search looks
// through Wine prefixes and Steam libraries, which may lie on a sleeping disk or a hung
// network share: it takes as long as they do, and the window must not wait for it. A
// search that fails posts nothing (its failure goes to the journal).
void start_game_search(std::function<std::filesystem::path()> search,
                       std::shared_ptr<EventQueue> events);

}  // namespace korvalt::desktop
