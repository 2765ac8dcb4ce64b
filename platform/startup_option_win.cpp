// The logon option on Windows: a shell link in the user's Startup folder, written by
// Windows PowerShell through the WScript.Shell automation object.
#include <system_error>

#include "platform/environment.hpp"
#include "platform/errors.hpp"
#include "platform/process.hpp"
#include "platform/startup.hpp"
#include "platform/windows.hpp"

namespace korvalt::platform {

void create_startup_shortcut(const std::filesystem::path& executable) {
    const std::filesystem::path link = startup_shortcut();
    std::error_code error;
    std::filesystem::create_directories(link.parent_path(), error);
    if (error) throw OsError(error.message() + " : " + narrow(link.parent_path().wstring()));

    const auto system_root = get_env("SystemRoot");
    if (!system_root || system_root->empty()) {
        throw OsError("Windows PowerShell introuvable : SystemRoot n’est pas défini.");
    }
    const ShortcutCommand command =
        shortcut_command(link, executable, std::filesystem::path(widen(*system_root)));
    RunOptions options;
    options.env = command.env;
    options.streams = Streams::collect;  // collected and not shown
    options.limit = SHORTCUT_LIMIT;
    const RunResult result = run_process(command.program, command.args, options);
    if (result.exit_code != 0) {
        throw ProcessError("Windows PowerShell n’a pas pu écrire le raccourci (code " +
                           std::to_string(result.exit_code) + ").");
    }
    // Success is the file, not the exit code: a PowerShell that does nothing (as Wine's
    // stand-in does) must not leave the box ticked over no shortcut.
    if (!std::filesystem::is_regular_file(link, error)) {
        throw ProcessError("Windows PowerShell n’a pas écrit le raccourci.");
    }
}

}  // namespace korvalt::platform
