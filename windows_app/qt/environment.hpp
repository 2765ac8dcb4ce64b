// What the desktop controller takes from the outside world. Production values come
// from the build settings and the system; tests pass a loopback origin, temporary
// folders, scripted dialogs and a recording browser opener.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "updates/publisher.hpp"
#include "windows_app/qt/dialogs.hpp"

namespace korvalt::desktop {

// The timers of the program. Tests shorten them; the program keeps these values.
struct Intervals {
    std::chrono::milliseconds main_pump{150};            // the main window drains its queue
    std::chrono::milliseconds first_update_check{1500};  // after the main window is built
    std::chrono::milliseconds update_check{21600000};    // then every six hours
    std::chrono::milliseconds ranked_pump{100};          // one reply a pass
    std::chrono::milliseconds ranked_poll{3000};         // the ranked window's quiet refresh
    // A staged update waits this long for the sync worker to end, then hands over all the
    // same (updater mode waits for this process to end).
    std::chrono::milliseconds update_handover{30000};
};

struct Environment {
    std::string server;         // service origin, no trailing slash
    std::string update_server;  // public site origin
    bool packaged = false;
    // Whether the packaged program installs a release itself (Windows) or opens the
    // release's download page (Linux, where the package manager installs it).
    bool installs_updates = true;
    std::filesystem::path data_dir;
    std::filesystem::path assets;
    std::shared_ptr<Dialogs> dialogs;
    // Opens an address in the default browser; returns whether it could.
    std::function<bool(const std::string&)> open_browser;
    // Opens a folder in the system's file manager; returns whether it could.
    std::function<bool(const std::filesystem::path&)> open_folder;
    Intervals intervals;
    // The self-update: the executable copied as the updater copy (empty: this program),
    // how the updater copy is started (empty: as the program does it), and a limit for
    // each wait of the check and the download in place of their own (tests of a site
    // that falls silent).
    std::filesystem::path program;
    std::function<void(const std::filesystem::path&)> launch_update;
    std::optional<std::chrono::milliseconds> update_wait;
    // Whose signature a downloaded package must carry (empty: the system's verification
    // and this build's accepted identities). Tests give a signed program's decision.
    std::optional<updates::PublisherCheck> update_publisher;
    // Whether the desktop has a notification area (empty: ask the toolkit). Tests on a
    // platform without one answer yes to see what the icon would do.
    std::function<bool()> tray_available;
    // The D-Bus address of the desktop's notification service, on a desktop that has
    // one (empty: the session bus). Tests name a private bus.
    std::string notification_bus;
    // Looks for the game folder when the settings name none (empty: the program's own
    // search, compute_default_wow). Tests hold it to see the window while it runs.
    std::function<std::filesystem::path()> find_game;

    static Environment production();
};

}  // namespace korvalt::desktop
