/*
 * Builds paths inside the game folder by joining fixed names onto `wow`, and finds which accounts
 * hold a given entry by testing the disk at each call. Both account searches go through
 * per_account(), which starts from account_root(); nothing is cached between calls.
 */
#include "sync/game_folder.hpp"

#include <algorithm>
#include <system_error>

#include "platform/files.hpp"

namespace korvalt {
namespace {

// <account>/<rest> for every account folder where that entry exists (and is a folder
// when `folders_only`). Hidden entries are not account folders; an unreadable account
// root has none.
std::vector<std::filesystem::path> per_account(const std::filesystem::path& wow,
                                               const std::filesystem::path& rest,
                                               bool folders_only) {
    std::vector<std::filesystem::path> found;
    std::error_code error;
    std::filesystem::directory_iterator accounts(account_root(wow), error);
    if (error) return found;
    for (const auto& account : accounts) {
        if (account.path().filename().native().starts_with('.')) continue;
        const std::filesystem::path candidate = account.path() / rest;
        // A failed test reads as absent, so one inaccessible account is skipped and the walk goes
        // on.
        const bool present = folders_only ? std::filesystem::is_directory(candidate, error)
                                          : std::filesystem::exists(candidate, error);
        if (present) found.push_back(candidate);
    }
    // Directory iteration promises no order; sorting gives callers a stable one.
    std::sort(found.begin(), found.end(), platform::path_less);
    return found;
}

}  // namespace

std::filesystem::path addon_folder(const std::filesystem::path& wow) {
    return wow / "Interface" / "AddOns" / "Korvalt";
}

bool has_addon(const std::filesystem::path& wow) {
    std::error_code error;
    // A missing addon folder gives false rather than an exception, and a directory named
    // Korvalt.toc does not count.
    return std::filesystem::is_regular_file(addon_folder(wow) / "Korvalt.toc", error);
}

std::filesystem::path ratings_cache_file(const std::filesystem::path& wow) {
    return addon_folder(wow) / "Online.lua";
}

std::filesystem::path account_root(const std::filesystem::path& wow) {
    return wow / "WTF" / "Account";
}

std::vector<std::filesystem::path> saved_variables_folders(const std::filesystem::path& wow) {
    return per_account(wow, SAVED_VARIABLES, true);
}

std::vector<std::filesystem::path> account_saves(const std::filesystem::path& wow) {
    // The explicit path is needed: both names are plain C strings, which `/` cannot join by
    // itself.
    return per_account(wow, std::filesystem::path(SAVED_VARIABLES) / SAVE_NAME, false);
}

}  // namespace korvalt
