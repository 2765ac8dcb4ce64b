#include "sync/paths.hpp"

#include "journal/journal.hpp"
#include "platform/environment.hpp"
#include "platform/files.hpp"
#include "sync/wine_prefixes.hpp"

namespace korvalt {

std::filesystem::path compute_default_wow() {
    const std::filesystem::path game = std::filesystem::path("World of Warcraft") / "_forever_";
    if (auto value = platform::get_env("ProgramFiles(x86)")) {
        const auto wow = std::filesystem::u8path(*value) / game;
        journal::info("jeu", "dossier par défaut sous ProgramFiles(x86) : {}", path_text(wow));
        return wow;
    }
    // Outside Windows the game lives in one of the player's Wine prefixes: the first
    // one that holds it, else where the default prefix would hold it.
    if (platform::games_run_in_wine_prefixes()) {
        if (auto found = find_game_in_prefixes(PrefixPlaces::from_environment())) {
            journal::info("jeu", "dossier trouvé dans un préfixe Wine : {}", path_text(*found));
            return *found;
        }
    }
    const auto wow = platform::default_program_files_x86() / game;
    journal::info("jeu", "dossier par défaut, à l’emplacement habituel : {}", path_text(wow));
    return wow;
}

std::filesystem::path compute_data_dir() {
    if (auto local = platform::get_env("LOCALAPPDATA"); local && !local->empty()) {
        return std::filesystem::u8path(*local) / "Korvalt";
    }
    // XDG's data home, whose default is ~/.local/share; a relative value is ignored.
    if (auto xdg = platform::get_env("XDG_DATA_HOME");
        xdg && !xdg->empty() && std::filesystem::u8path(*xdg).is_absolute()) {
        return std::filesystem::u8path(*xdg) / "Korvalt";
    }
    return platform::home_dir() / ".local" / "share" / "Korvalt";
}

const std::filesystem::path& default_wow() {
    static const std::filesystem::path value = compute_default_wow();
    return value;
}

const std::filesystem::path& data_dir() {
    static const std::filesystem::path value = compute_data_dir();
    return value;
}

std::string path_text(const std::filesystem::path& path) {
    std::filesystem::path preferred = path;
    preferred.make_preferred();
    const auto text = preferred.u8string();
    return std::string(text.begin(), text.end());
}

std::filesystem::path resolve_path(const std::filesystem::path& path) {
    return platform::resolve_links(platform::expand_user(path));
}

}  // namespace korvalt
