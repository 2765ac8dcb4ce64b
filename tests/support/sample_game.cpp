/*
 * Builds game folders for tests by copying the addon's two files and one demo save per account out
 * of the sample, with save_of giving the save's place in both source and copy.
 */
#include "tests/support/sample_game.hpp"
#include "tests/support/built_paths.hpp"

#include <chrono>

namespace korvalt::test {

namespace fs = std::filesystem;

fs::path sample_game() {
    return built::SAMPLE_GAME;
}

fs::path make_game(const fs::path& game_dir, const std::vector<std::string>& accounts) {
    const fs::path addon = "Interface/AddOns/Korvalt";
    fs::create_directories(game_dir / addon);
    for (const char* name : {"Korvalt.toc", "Online.lua"})
        fs::copy_file(sample_game() / addon / name, game_dir / addon / name,
                      fs::copy_options::overwrite_existing);
    for (const auto& account : accounts) {
        const fs::path save = save_of(game_dir, account);
        fs::create_directories(save.parent_path());
        fs::copy_file(save_of(sample_game(), "DEMO"), save, fs::copy_options::overwrite_existing);
        // Set after the copy, which would otherwise leave the file with a fresh time.
        fs::last_write_time(save, fs::file_time_type::clock::now() - std::chrono::minutes(1));
    }
    return game_dir;
}

fs::path save_of(const fs::path& game_dir, const std::string& account) {
    // Account names are taken as UTF-8, whatever the platform's own encoding.
    return game_dir / "WTF/Account" / fs::u8path(account) / "SavedVariables/Korvalt.lua";
}

}  // namespace korvalt::test
