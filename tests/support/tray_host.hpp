// A notification area for the tests of the icon: trayer, a real XEmbed tray host,
// docked at the top right of an X display (a VirtualDisplay, or a display a test
// already has), and what any X client can see of it and do to it: the icons docked in it,
// a picture of a part of the screen, the mouse and the keyboard (xdotool, through
// the XTEST extension, as typed).
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/child_process.hpp"
#include "tests/support/virtual_display.hpp"

namespace korvalt::test {

class TrayHost {
  public:
    struct Icon {
        std::string window;                       // the host's socket window that holds the icon
        int x = 0, y = 0, width = 0, height = 0;  // on the screen
    };

    // Starts trayer on `display` and waits until its panel is there. Throws when the
    // host does not come up.
    explicit TrayHost(std::string display);
    ~TrayHost();
    TrayHost(const TrayHost&) = delete;
    TrayHost& operator=(const TrayHost&) = delete;

    // The icons docked now, from left to right.
    std::vector<Icon> icons() const;
    // Waits until `count` icons are docked; false after `timeout`.
    bool wait_for_icons(std::size_t count,
                        std::chrono::milliseconds timeout = std::chrono::seconds(30)) const;

    // Whether a window titled exactly `title` is mapped now.
    bool window_visible(const std::string& title) const;
    // The mapped windows of the program whose X class is `class_name` and whose title
    // is not `except`, larger than an icon (menus, notices, other windows).
    std::vector<Icon> other_windows(const std::string& class_name, const std::string& except) const;
    void click(int x, int y, int button) const;
    // A key by its X name ("Down", "Return", "Escape").
    void key(const std::string& name) const;
    // Saves a rectangle of the screen as a PNG file, with `grab_tool`
    // (korvalt_screen_grab), enlarged `zoom` times pixel for pixel.
    void grab(const std::string& grab_tool, const std::filesystem::path& png, int x, int y,
              int width, int height, int zoom = 1) const;
    // The state the icon shows, told by the colour of its badge as a person tells it:
    // "syncing" (green), "failed" (red), "idle" (neither), or "unclear".
    std::string badge(const std::string& grab_tool, const Icon& icon) const;

  private:
    std::string display_;
    std::unique_ptr<Child> trayer_;
};

}  // namespace korvalt::test
