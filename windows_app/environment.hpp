// What the desktop controller takes from the outside world. Production values come
// from the build settings and the system; tests pass a loopback origin, temporary
// folders, scripted dialogs and a recording browser opener.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "windows_app/dialogs.hpp"

namespace korvalt::desktop {

struct Environment {
    std::string server;         // service origin, no trailing slash
    std::string update_server;  // public site origin
    bool packaged = false;
    std::filesystem::path data_dir;
    std::filesystem::path assets;
    std::shared_ptr<Dialogs> dialogs;
    // Opens an address in the default browser; returns whether it could.
    std::function<bool(const std::string&)> open_browser;

    static Environment production();
};

}  // namespace korvalt::desktop
