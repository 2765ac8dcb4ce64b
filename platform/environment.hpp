// Environment variables and the user's home folder.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace korvalt::platform {

// The variable's value, or absent when it is not set (an empty value is returned as is).
std::optional<std::string> get_env(const std::string& name);

// The user's home folder (HOME, else the password database; USERPROFILE on Windows).
std::filesystem::path home_dir();

// `path` with a leading "~" (alone or followed by a separator) replaced by the home folder.
std::filesystem::path expand_user(const std::filesystem::path& path);

}  // namespace korvalt::platform

namespace korvalt::platform {

// Where "C:/Program Files (x86)" lies when ProgramFiles(x86) is not set: that folder
// itself on Windows; elsewhere the C: drive of the default Wine prefix ($WINEPREFIX,
// else ~/.wine), where Linux players install the game.
std::filesystem::path default_program_files_x86();

// Whether Windows games run here inside Wine prefixes (Wine, Lutris, Steam's Proton):
// every system but Windows itself.
bool games_run_in_wine_prefixes();

}  // namespace korvalt::platform
