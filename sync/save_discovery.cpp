/*
 * Settles on the one save file to synchronise: the caller's path if given, else what the game
 * folder holds. Existing saves are counted before account folders, and a choice between several
 * accounts is left to the player through the exception's message.
 */
#include "sync/save_discovery.hpp"

#include "journal/journal.hpp"
#include "platform/errors.hpp"
#include "sync/game_folder.hpp"
#include "sync/paths.hpp"

namespace korvalt {

std::filesystem::path find_save(const std::filesystem::path& wow,
                                const std::optional<std::filesystem::path>& provided) {
    if (provided) {
        // Resolved before the names are checked, so a link is judged by its target. Nothing here
        // requires the file to exist.
        const std::filesystem::path save = resolve_path(*provided);
        if (save.filename() != SAVE_NAME || save.parent_path().filename() != SAVED_VARIABLES) {
            throw ValueError("--save doit pointer vers SavedVariables/Korvalt.lua.");
        }
        journal::info("jeu", "sauvegarde donnée : {}", path_text(save));
        return save;
    }

    const auto saves = account_saves(wow);
    // One save is enough, even beside other account folders that have none.
    if (saves.size() == 1) {
        journal::info("jeu", "sauvegarde du seul compte qui en a une : {}", path_text(saves[0]));
        return saves.front();
    }
    const auto folders = saved_variables_folders(wow);
    journal::info("jeu", "{} : {} sauvegarde(s), {} dossier(s) de compte", path_text(wow),
                  saves.size(), folders.size());
    if (saves.size() > 1) {
        std::string message = "Plusieurs comptes WoW trouvés. Utilisez --save avec le bon fichier.";
        for (const auto& save : saves) message += "\n  \"" + path_text(save) + "\"";
        throw ValueError(message);
    }

    // No save was found by this point. The path returned names a file still to be written, which
    // sync_loop waits for unless it runs once.
    if (folders.size() == 1) {
        journal::info("jeu", "sauvegarde à venir du seul compte : {}",
                      path_text(folders.front() / SAVE_NAME));
        return folders.front() / SAVE_NAME;
    }
    if (folders.size() > 1) {
        throw ValueError(
            "Plusieurs comptes WoW trouvés. Utilisez --save avec le fichier Korvalt.lua du bon "
            "compte.");
    }
    throw ValueError(
        "Compte WoW introuvable. Vérifiez le dossier _forever_ ou ouvrez le jeu une première "
        "fois.");
}

}  // namespace korvalt
