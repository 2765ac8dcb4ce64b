// The logon shortcut: the file whose presence makes the program start hidden when
// the user signs in. Its presence is the logon option's only state.
#pragma once

#include <filesystem>
#include <string>

namespace korvalt::platform {

// The shortcut's path, whether or not it exists. Windows: "Korvalt Sync.lnk" in the
// user's Startup known folder (FOLDERID_Startup, wherever the user or a policy moved
// it). Linux: the XDG autostart entry "Korvalt Sync.desktop" in
// $XDG_CONFIG_HOME/autostart, else ~/.config/autostart. Throws OsError when no such
// folder can be named.
std::filesystem::path startup_shortcut();

// Whether the program starts at logon: the shortcut is there and, on Windows, the
// player has not switched it off in Task Manager or Settings (Windows then leaves the
// file and records the refusal under StartupApproved, by the shortcut's name). False
// when it cannot be told.
bool startup_enabled();

// Windows: forgets the player's earlier refusal of the shortcut, so that Windows runs
// it again; called when the player ticks the option. Linux: nothing to do. Never
// throws.
void forget_startup_refusal() noexcept;

// The logon option's label, named for the system the player signs in to.
const char* startup_option_text();

// Creating and removing the shortcut, in the korvalt_startup library
// (startup_option*.cpp); the Linux entry goes through the atomic write.

// Creates the shortcut at startup_shortcut(), with its folder, or rewrites an
// existing one, so that it starts `executable` with "--background". Windows: a shell
// link written in this process by the shell's link object; the other properties of an
// existing link are kept. Linux: an XDG autostart entry written whole. Throws OsError.
void create_startup_shortcut(const std::filesystem::path& executable);

// Deletes the shortcut; one that is not there is fine. Throws OsError.
void remove_startup_shortcut();

// The XDG autostart entry that starts `executable` with "--background"; the Exec
// line quotes and escapes the path as the Desktop Entry rules say, so that blanks,
// quotes, backslashes, "$", "`" and "%" in it survive.
std::string autostart_entry(const std::filesystem::path& executable);

}  // namespace korvalt::platform
