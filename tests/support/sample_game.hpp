// The sample game folder of tests/data/game, for tests that need a game: the addon's
// marker and ratings cache, and saves of accounts that the game has finished writing.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace korvalt::test {

// The sample `_forever_` folder itself (read only).
std::filesystem::path sample_game();

// A game folder at `game_dir` with the sample's addon and an account folder for each
// name, each with a copy of the sample's save, written a minute ago so that it is
// uploaded at once.
std::filesystem::path make_game(const std::filesystem::path& game_dir,
                                const std::vector<std::string>& accounts);

// The save of `account` in `game_dir`.
std::filesystem::path save_of(const std::filesystem::path& game_dir, const std::string& account);

}  // namespace korvalt::test
