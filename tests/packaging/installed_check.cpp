// Starts the program that the Linux package installed, as a player's desktop would,
// and tells whether it came up whole: on an X display of its own with a notification
// area (trayer), in a fresh home folder, the program shows its window and docks its
// icon. Saves a picture of the screen for a person to look at.
//
//   korvalt_installed_check /usr/bin/KorvaltSync OUT.png
//
// Run by scripts/linux-package once the package is installed; exit status 0 when the
// window and the icon both came.
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <thread>

#include "tests/support/built_paths.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/tray_host.hpp"

using namespace korvalt::test;

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: korvalt_installed_check PROGRAM OUT.png\n";
        return 2;
    }
    const std::filesystem::path program = argv[1];
    const std::filesystem::path picture = argv[2];

    TempDir session;
    std::filesystem::create_directories(session / "run");
    chmod((session / "run").c_str(), 0700);
    std::filesystem::create_directories(session / "home");
    VirtualDisplay display(1280, 800);
    TrayHost tray(display.name());
    Child started({program.string()}, {{"DISPLAY", display.name()},
                                       {"HOME", (session / "home").string()},
                                       {"XDG_RUNTIME_DIR", (session / "run").string()},
                                       {"XDG_CONFIG_HOME", std::nullopt},
                                       {"XDG_DATA_HOME", std::nullopt},
                                       {"LOCALAPPDATA", std::nullopt},
                                       {"WINEPREFIX", std::nullopt},
                                       {"QT_QPA_PLATFORM", "xcb"}});

    const bool docked = tray.wait_for_icons(1, std::chrono::seconds(60));
    bool shown = false;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!shown && std::chrono::steady_clock::now() < end) {
        shown = tray.window_visible("Korvalt Sync");
        if (!shown) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));  // the first paint
    std::filesystem::create_directories(picture.parent_path());
    tray.grab(built::SCREEN_GRAB, picture, 0, 0, 1280, 800);

    started.signal(SIGTERM);
    const ChildResult result = started.finish(std::chrono::seconds(20));
    std::cout << "installed program: window " << (shown ? "shown" : "NOT shown") << ", icon "
              << (docked ? "docked" : "NOT docked") << ", picture " << picture.string() << "\n";
    if (!shown || !docked) std::cerr << result.err;
    return shown && docked ? 0 : 1;
}
