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

DataDirChoice choose_data_dir() {
    if (auto local = platform::get_env("LOCALAPPDATA"); local && !local->empty()) {
        return {std::filesystem::u8path(*local) / "Korvalt", std::nullopt};
    }
    const std::filesystem::path usual = platform::home_dir() / ".local" / "share" / "Korvalt";
    // XDG's data home, whose default is ~/.local/share; a relative value is ignored.
    if (auto xdg = platform::get_env("XDG_DATA_HOME");
        xdg && !xdg->empty() && std::filesystem::u8path(*xdg).is_absolute()) {
        const std::filesystem::path named = std::filesystem::u8path(*xdg) / "Korvalt";
        // A session that sets it after the program has kept its data in the usual
        // place would otherwise lose the pairing and the settings. That folder is used
        // where it is rather than moved: another of our programs (the console command,
        // an updater) may be using it right now.
        std::error_code named_error, usual_error;
        const bool named_missing = !std::filesystem::exists(named, named_error) && !named_error;
        if (named != usual && named_missing && std::filesystem::is_directory(usual, usual_error)) {
            return {usual, named};
        }
        return {named, std::nullopt};
    }
    return {usual, std::nullopt};
}

std::filesystem::path compute_data_dir() {
    return choose_data_dir().folder;
}

const std::filesystem::path& default_wow() {
    static const std::filesystem::path value = compute_default_wow();
    return value;
}

namespace {

const DataDirChoice& data_dir_choice() {
    static const DataDirChoice value = choose_data_dir();
    return value;
}

}  // namespace

const std::filesystem::path& data_dir() {
    return data_dir_choice().folder;
}

void journal_data_dir_choice(const std::filesystem::path& journal_data_dir) {
    const DataDirChoice& choice = data_dir_choice();
    if (!choice.passed_over || journal_data_dir != choice.folder) return;
    journal::info("démarrage", "dossier de données {} gardé : {} (XDG_DATA_HOME) n’existe pas",
                  path_text(choice.folder), path_text(*choice.passed_over));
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
