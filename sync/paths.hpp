// The engine's paths: the default game folder, the data directory, and how a path
// is written as text.
#pragma once

#include <filesystem>
#include <string>

namespace korvalt {

// World of Warcraft/_forever_ under ProgramFiles(x86); outside Windows, when that is not
// set, the first Wine prefix that holds the game; computed once.
const std::filesystem::path& default_wow();

// The folder Korvalt under LOCALAPPDATA (when set and not empty), else under
// XDG_DATA_HOME (when absolute), else ~/.local/share; computed once. Nobody creates it in advance.
const std::filesystem::path& data_dir();

// The same values computed now from the environment (the cached ones above are
// these, taken at first use).
std::filesystem::path compute_default_wow();
std::filesystem::path compute_data_dir();

// A path as text in the platform's usual notation, UTF-8.
std::string path_text(const std::filesystem::path& path);

// `~` expanded, made absolute, links and ".." resolved; the path need not exist.
std::filesystem::path resolve_path(const std::filesystem::path& path);

}  // namespace korvalt
