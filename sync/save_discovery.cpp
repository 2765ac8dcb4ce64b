#include "sync/save_discovery.hpp"

#include <algorithm>
#include <vector>

#include "platform/errors.hpp"
#include "platform/files.hpp"
#include "sync/paths.hpp"

namespace korvalt {
namespace {

// `wow`/WTF/Account/<account>/<rest> for every account folder where that entry exists
// (and is a folder when `folders_only`). Hidden entries are not account folders.
std::vector<std::filesystem::path> per_account(const std::filesystem::path& wow,
                                               const std::filesystem::path& rest, bool folders_only) {
    std::vector<std::filesystem::path> found;
    std::error_code error;
    std::filesystem::directory_iterator accounts(wow / "WTF" / "Account", error);
    if (error) return found;
    for (const auto& account : accounts) {
        if (account.path().filename().native().starts_with('.')) continue;
        const std::filesystem::path candidate = account.path() / rest;
        const bool present = folders_only ? std::filesystem::is_directory(candidate, error)
                                          : std::filesystem::exists(candidate, error);
        if (present) found.push_back(candidate);
    }
    std::sort(found.begin(), found.end(), platform::path_less);
    return found;
}

}  // namespace

std::filesystem::path find_save(const std::filesystem::path& wow,
                                const std::optional<std::filesystem::path>& provided) {
    if (provided) {
        const std::filesystem::path save = resolve_path(*provided);
        if (save.filename() != "Korvalt.lua" || save.parent_path().filename() != "SavedVariables") {
            throw ValueError("--save doit pointer vers SavedVariables/Korvalt.lua.");
        }
        return save;
    }

    const auto saves = per_account(wow, std::filesystem::path("SavedVariables") / "Korvalt.lua", false);
    if (saves.size() == 1) return saves.front();
    if (saves.size() > 1) {
        std::string message = "Plusieurs comptes WoW trouvés. Utilisez --save avec le bon fichier.";
        for (const auto& save : saves) message += "\n  \"" + path_text(save) + "\"";
        throw ValueError(message);
    }

    const auto folders = per_account(wow, "SavedVariables", true);
    if (folders.size() == 1) return folders.front() / "Korvalt.lua";
    if (folders.size() > 1) {
        throw ValueError(
            "Plusieurs comptes WoW trouvés. Utilisez --save avec le fichier Korvalt.lua du bon "
            "compte.");
    }
    throw ValueError(
        "Compte WoW introuvable. Vérifiez le dossier _forever_ ou ouvrez le jeu une première fois.");
}

}  // namespace korvalt
