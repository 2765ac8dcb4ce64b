// Where the addon and the game's accounts keep their files inside the game folder
// (`wow`, the `_forever_` folder), and the walk over the account folders.
#pragma once

#include <filesystem>
#include <vector>

namespace korvalt {

// The addon's saved-variables file, in each account's SavedVariables folder.
inline constexpr const char* SAVE_NAME = "Korvalt.lua";
inline constexpr const char* SAVED_VARIABLES = "SavedVariables";

// Interface/AddOns/Korvalt under `wow`.
std::filesystem::path addon_folder(const std::filesystem::path& wow);

// The addon is installed: Korvalt.toc in its folder is a file.
bool has_addon(const std::filesystem::path& wow);

// The ratings cache that the addon loads: Online.lua in its folder.
std::filesystem::path ratings_cache_file(const std::filesystem::path& wow);

// WTF/Account under `wow`: one folder per game account.
std::filesystem::path account_root(const std::filesystem::path& wow);

// Every <account>/SavedVariables folder, sorted as the system orders names.
std::vector<std::filesystem::path> saved_variables_folders(const std::filesystem::path& wow);

// Every <account>/SavedVariables/Korvalt.lua that exists, sorted likewise.
std::vector<std::filesystem::path> account_saves(const std::filesystem::path& wow);

}  // namespace korvalt
