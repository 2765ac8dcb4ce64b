// The logon shortcut: the file whose presence makes the program start hidden when
// the user signs in. Its presence is the logon option's only state.
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace korvalt::platform {

// The shortcut's path, whether or not it exists. Windows: "Korvalt Sync.lnk" in the
// folder named by the user's "Startup" shell folder value (environment references
// expanded), else in the Startup folder under APPDATA. Linux: the XDG autostart entry
// "Korvalt Sync.desktop" in $XDG_CONFIG_HOME/autostart, else ~/.config/autostart.
// Throws OsError when no such folder can be named (Windows without the registry value
// and without APPDATA).
std::filesystem::path startup_shortcut();

// The logon option's label, named for the system the player signs in to.
const char* startup_option_text();

// Creating and removing the shortcut, in the korvalt_startup library
// (startup_option*.cpp); the Linux entry goes through the atomic write.

// Creates the shortcut at startup_shortcut(), with its folder, or rewrites an
// existing one, so that it starts `executable` with "--background". Windows: a shell
// link written by PowerShell. Linux: an XDG autostart entry written whole. Throws
// OsError, or ProcessError when PowerShell fails or runs past SHORTCUT_LIMIT.
void create_startup_shortcut(const std::filesystem::path& executable);

// Deletes the shortcut; one that is not there is fine. Throws OsError.
void remove_startup_shortcut();

// How long PowerShell may take to write the shell link.
inline constexpr std::chrono::seconds SHORTCUT_LIMIT{15};

// The PowerShell run that writes the Windows shell link: Windows PowerShell under
// `system_root`, a fixed script, and the two paths only as the environment variables
// KORVALT_LINK and KORVALT_EXE, never in the script text.
struct ShortcutCommand {
    std::filesystem::path program;
    std::vector<std::string> args;
    std::map<std::string, std::string> env;  // added to the program's own environment
};
ShortcutCommand shortcut_command(const std::filesystem::path& link,
                                 const std::filesystem::path& executable,
                                 const std::filesystem::path& system_root);

// The XDG autostart entry that starts `executable` with "--background"; the Exec
// line quotes and escapes the path as the Desktop Entry rules say, so that blanks,
// quotes, backslashes, "$", "`" and "%" in it survive.
std::string autostart_entry(const std::filesystem::path& executable);

}  // namespace korvalt::platform
