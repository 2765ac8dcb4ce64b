// Where Linux players keep a Windows game: Wine prefixes. The game runs in one of
// them (the default prefix, WINEPREFIX, a Lutris prefix, a Steam Proton prefix, in a
// Flatpak Steam too), so the game folder is looked for there when none is set.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvalt {

// What the search looks at: the home folder and the variables that move prefixes.
struct PrefixPlaces {
    std::filesystem::path home;
    std::optional<std::filesystem::path> wineprefix;     // WINEPREFIX, when set
    std::optional<std::filesystem::path> xdg_data_home;  // XDG_DATA_HOME, when set

    // From this process's environment.
    static PrefixPlaces from_environment();
};

// Every prefix folder (the one holding drive_c) that exists, in the order a player
// would expect them tried: WINEPREFIX, ~/.wine, Lutris' ~/Games/*, then each Steam
// library's Proton prefixes (native Steam, then Flatpak Steam). Each folder once.
std::vector<std::filesystem::path> wine_prefixes(const PrefixPlaces& places);

// The first `_forever_` folder of the game found in those prefixes, or absent.
std::optional<std::filesystem::path> find_game_in_prefixes(const PrefixPlaces& places);

// The library folders listed in the text of a Steam libraryfolders.vdf file (both the
// current form, with a "path" member per library, and the older one, where each
// numbered key holds the path itself). Text that is not a library list gives none.
std::vector<std::filesystem::path> steam_library_folders(std::string_view vdf);

}  // namespace korvalt
