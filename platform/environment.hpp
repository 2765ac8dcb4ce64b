// Environment variables, the user's home folder, and the system's own encoding of text.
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

// Text that the system or a library wrote in the system's own narrow encoding (libcurl's
// error texts, which carry Windows' messages), as UTF-8. Windows before 10 version 1903
// ignores the program's UTF-8 code page, and such a text then comes in the ANSI code
// page ("échec" as the single byte E9 for "é" in code page 1252): it is converted from
// that page unless it already reads as UTF-8. Linux: as it is.
std::string from_system_encoding(const std::string& text);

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
