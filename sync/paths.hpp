// The engine's paths: the default game folder, the data directory, and how a path
// is written as text.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace korvalt {

// World of Warcraft/_forever_ under ProgramFiles(x86); outside Windows, when that is not
// set, the first Wine prefix that holds the game; computed once.
const std::filesystem::path& default_wow();

// The folder Korvalt under LOCALAPPDATA (when set and not empty), else under
// XDG_DATA_HOME (when absolute), else ~/.local/share; computed once. Nobody creates it in
// advance. Where XDG_DATA_HOME names a place without that folder while
// ~/.local/share/Korvalt exists, the latter stays the data folder: it holds the pairing
// and the settings of the sessions that did not set XDG_DATA_HOME.
const std::filesystem::path& data_dir();

// The data folder, and the folder XDG_DATA_HOME names when ~/.local/share/Korvalt is
// kept in its place.
struct DataDirChoice {
    std::filesystem::path folder;
    std::optional<std::filesystem::path> passed_over;
};

// The same values computed now from the environment (the cached ones above are
// these, taken at first use).
std::filesystem::path compute_default_wow();
DataDirChoice choose_data_dir();
std::filesystem::path compute_data_dir();

// Says in the journal, opened in `journal_data_dir`, that data_dir() was kept in place of
// the folder XDG_DATA_HOME names; nothing when it was not, or when the journal is
// elsewhere. Each program calls it once its journal is open, since the journal lives
// in the data folder and cannot be written before it is chosen.
void journal_data_dir_choice(const std::filesystem::path& journal_data_dir);

// A path as text in the platform's usual notation, UTF-8.
std::string path_text(const std::filesystem::path& path);

// `~` expanded, made absolute, links and ".." resolved; the path need not exist.
std::filesystem::path resolve_path(const std::filesystem::path& path);

}  // namespace korvalt
