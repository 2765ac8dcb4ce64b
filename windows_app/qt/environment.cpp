/*
 * Fills in the outside world the program really runs with: origins and the packaged flag from
 * constants, folders from the path helpers, and actions bound to the platform, the toolkit and the
 * updater.
 */
#include "windows_app/qt/environment.hpp"

#include <QDesktopServices>
#include <QUrl>

#include "platform/browser.hpp"
#include "platform/program.hpp"
#include "sync/build_config.hpp"
#include "sync/paths.hpp"
#include "updates/staging.hpp"
#include "windows_app/qt/constants.hpp"

namespace korvalt::desktop {

// Fields not set here keep their defaults; an empty callable or path leaves the choice to the
// program.
Environment Environment::production() {
    Environment environment;
    environment.server = SERVER;
    environment.update_server = build::UPDATE_SERVER;
    environment.packaged = build::PACKAGED;
    environment.installs_updates = platform::installs_own_updates();
    environment.data_dir = korvalt::data_dir();
    environment.assets = assets_dir();
    environment.dialogs = std::make_shared<ToolkitDialogs>();
    environment.open_browser = &platform::open_in_browser;
    environment.open_folder = [](const std::filesystem::path& folder) {
        // Passed as UTF-8 with its length, so accented folder names survive.
        const auto text = folder.u8string();
        return QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromUtf8(
            reinterpret_cast<const char*>(text.data()), static_cast<qsizetype>(text.size()))));
    };
    environment.launch_update = &updates::launch_update;
    return environment;
}

}  // namespace korvalt::desktop
