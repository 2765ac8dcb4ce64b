/*
 * Turns folders picked by the user into the paths the program works with, and runs the game search
 * off the calling thread. Picked paths are normalised before they are compared, and the search's
 * answer comes back only through the event queue.
 */
#include "windows_app/core/game_folder.hpp"

#include <system_error>

#include "journal/journal.hpp"
#include "platform/errors.hpp"
#include "platform/files.hpp"
#include "windows_app/logic/worker.hpp"

namespace korvalt::desktop {

std::filesystem::path forever_folder(const std::filesystem::path& chosen) {
    std::error_code error;
    // The error_code overload makes an unreadable or absent folder count as "no sub-folder"
    // instead of throwing.
    if (std::filesystem::is_directory(chosen / "_forever_", error)) return chosen / "_forever_";
    return chosen;
}

std::filesystem::path resolved(const std::filesystem::path& path) {
    try {
        return platform::resolve_links(path);
    } catch (const OsError&) {
        std::error_code error;
        std::filesystem::path absolute = std::filesystem::absolute(path, error);
        return error ? path : absolute.lexically_normal();
    }
}

std::filesystem::path chosen_save(const std::filesystem::path& chosen,
                                  const std::filesystem::path& wow) {
    const std::filesystem::path folder = resolved(chosen);
    const std::filesystem::path accounts = resolved(account_root(wow));
    // Both sides were resolved above, so a link or a relative spelling does not cause a false
    // mismatch. Two levels up from `Account/NAME/SavedVariables` is `Account`, which must be the
    // one of `wow`.
    if (folder.filename() != SAVED_VARIABLES ||
        !platform::path_equal(folder.parent_path().parent_path(), accounts)) {
        // The account folder as the system writes paths: WTF\Account on Windows.
        const std::string accounts_text =
            (std::filesystem::path("WTF") / "Account").make_preferred().string();
        throw ValueError("Choisissez le dossier SavedVariables du bon compte dans " +
                         accounts_text + ".");
    }
    // The file itself is not looked for, so the returned path may not exist yet.
    return folder / SAVE_NAME;
}

void start_game_search(std::function<std::filesystem::path()> search,
                       std::shared_ptr<EventQueue> events) {
    // The worker owns the search and a share of the queue, so both outlive this call.
    start_worker([search = std::move(search), events = std::move(events)] {
        run_reporting(
            [&] { events->post(GAME_FOUND, search()); }, OS_ERRORS | RUNTIME_ERRORS | VALUE_ERRORS,
            [](const std::string& error) {
                journal::warning("jeu", "recherche du dossier du jeu échouée : {}", error);
            });
    });
}

}  // namespace korvalt::desktop
