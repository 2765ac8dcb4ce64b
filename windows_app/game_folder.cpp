/*
 * Derives the addon, account and save paths below a game folder and tests them against the disk.
 * Listing the accounts and validating a chosen folder both start from account_root, so they agree
 * on where SavedVariables folders belong. Nothing is kept between calls: each answer reflects the
 * disk at that moment.
 */
#include "windows_app/game_folder.hpp"

#include <algorithm>
#include <system_error>

#include "platform/errors.hpp"
#include "platform/files.hpp"

namespace korvalt::desktop {
namespace {

std::filesystem::path addon_folder(const std::filesystem::path& wow) {
    return wow / "Interface" / "AddOns" / "Korvalt";
}

}  // namespace

bool has_addon(const std::filesystem::path& wow) {
    // Passing an error_code makes an unreachable path count as "no addon" instead of throwing.
    std::error_code error;
    return std::filesystem::is_regular_file(addon_folder(wow) / "Korvalt.toc", error);
}

std::filesystem::path forever_folder(const std::filesystem::path& chosen) {
    std::error_code error;
    if (std::filesystem::is_directory(chosen / "_forever_", error)) return chosen / "_forever_";
    return chosen;
}

std::filesystem::path resolved(const std::filesystem::path& path) {
    try {
        return platform::resolve_links(path);
    } catch (const OsError&) {
        std::error_code error;
        std::filesystem::path absolute = std::filesystem::absolute(path, error);
        // Fallback by text alone: "C:/Jeu/../WoW" becomes "C:/WoW" without following links. If
        // even the absolute form fails, the path comes back untouched.
        return error ? path : absolute.lexically_normal();
    }
}

std::filesystem::path account_root(const std::filesystem::path& wow) {
    return wow / "WTF" / "Account";
}

std::vector<std::filesystem::path> saved_variables_folders(const std::filesystem::path& wow) {
    std::vector<std::filesystem::path> found;
    std::error_code error;
    std::filesystem::directory_iterator accounts(account_root(wow), error);
    // A missing or unreadable account folder gives an empty list, not an error.
    if (error) return found;
    for (const auto& account : accounts) {
        // Hidden entries are no accounts, as for the save discovery.
        if (account.path().filename().native().starts_with('.')) continue;
        const std::filesystem::path folder = account.path() / "SavedVariables";
        if (std::filesystem::is_directory(folder, error)) found.push_back(folder);
    }
    std::sort(found.begin(), found.end(), platform::path_less);
    return found;
}

std::filesystem::path chosen_save(const std::filesystem::path& chosen,
                                  const std::filesystem::path& wow) {
    // Both sides are resolved first, so a folder reached through a link or a relative path still
    // matches the real account folder.
    const std::filesystem::path folder = resolved(chosen);
    const std::filesystem::path accounts = resolved(account_root(wow));
    // The account folder must be exactly two levels up: for WTF/Account/NOM/SavedVariables, the
    // first parent is NOM and the second WTF/Account. A SavedVariables folder nested deeper, or
    // under another game folder, is refused.
    if (folder.filename() != "SavedVariables" ||
        !platform::path_equal(folder.parent_path().parent_path(), accounts)) {
        throw ValueError("Choisissez le dossier SavedVariables du bon compte dans WTF\\Account.");
    }
    // Only the path is built; whether Korvalt.lua exists is not checked here.
    return folder / "Korvalt.lua";
}

std::filesystem::path ratings_cache(const std::filesystem::path& wow) {
    return addon_folder(wow) / "Online.lua";
}

}  // namespace korvalt::desktop
