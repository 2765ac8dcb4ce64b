// What the desktop program checks in a game folder: the addon, the account folders
// and a chosen SavedVariables folder. Plain file-system questions, no windows.
#pragma once

#include <filesystem>
#include <vector>

namespace korvalt::desktop {

// Interface/AddOns/Korvalt/Korvalt.toc under `wow` is a file.
bool has_addon(const std::filesystem::path& wow);

// `chosen`, or its `_forever_` sub-folder when it has one: the game's installation
// folder stands for its WoW Forever edition.
std::filesystem::path forever_folder(const std::filesystem::path& chosen);

// `path` made absolute with links resolved; as absolute as it gets when that fails.
std::filesystem::path resolved(const std::filesystem::path& path);

// WTF/Account under the game folder.
std::filesystem::path account_root(const std::filesystem::path& wow);

// Every <account>/SavedVariables folder of the account folder, sorted.
std::vector<std::filesystem::path> saved_variables_folders(const std::filesystem::path& wow);

// Korvalt.lua in `chosen`, which must be the SavedVariables folder of an account of
// `wow`. Throws ValueError otherwise.
std::filesystem::path chosen_save(const std::filesystem::path& chosen,
                                  const std::filesystem::path& wow);

// The ratings cache that the addon loads: Interface/AddOns/Korvalt/Online.lua.
std::filesystem::path ratings_cache(const std::filesystem::path& wow);

}  // namespace korvalt::desktop
