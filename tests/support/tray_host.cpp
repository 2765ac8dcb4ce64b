/*
 * Runs trayer on an X display, then observes and drives it from outside with command-line tools.
 * Each query or action starts a child process with DISPLAY set to the stored name, so the object
 * keeps no X connection of its own. Construction ends once the panel appears in the window tree;
 * icons later reads the docked windows from that same tree. The screen positions it returns suit
 * click and grab, and badge builds on grab to tell an icon's state from its pixels.
 */
#include "tests/support/tray_host.hpp"

#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace korvalt::test {
namespace {

// xwininfo shows a window's depth in the tree by leading spaces. A line without any other
// character gives npos.
std::size_t indent_of(const std::string& line) {
    return line.find_first_not_of(' ');
}

}  // namespace

TrayHost::TrayHost(std::string display) : display_(std::move(display)) {
    // A panel as wide as its icons at the top right, in a plain dark grey, as a
    // taskbar's notification area is.
    trayer_ = std::make_unique<Child>(
        std::vector<std::string>{"trayer", "--edge", "top", "--align", "right", "--widthtype",
                                 "request", "--height", "28", "--transparent", "true", "--alpha",
                                 "0", "--tint", "0x2b2b2b", "--SetDockType", "true"},
        EnvChanges{{"DISPLAY", display_}});
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < end) {
        const auto tree = run_child({"xwininfo", "-root", "-tree"}, {{"DISPLAY", display_}},
                                    std::chrono::seconds(10));
        // xwininfo prints a window's instance and class names in this form, so the panel is
        // recognised by both.
        if (tree.out.find("(\"panel\" \"trayer\")") != std::string::npos) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // When a constructor throws, its destructor does not run: only the members already built,
    // trayer_ among them, are destroyed.
    throw std::runtime_error("trayer did not start");
}

TrayHost::~TrayHost() {
    trayer_->signal(SIGTERM);
    trayer_->finish(std::chrono::seconds(10));
}

// Follows the tree by indentation: it finds the panel's line, takes the depth of the first window
// below it as that of the sockets, and stops at the first window no deeper than the panel. Without
// a panel the list is empty.
std::vector<TrayHost::Icon> TrayHost::icons() const {
    // The panel's children that have a size are the sockets of the docked icons.
    const auto tree = run_child({"xwininfo", "-root", "-tree"}, {{"DISPLAY", display_}},
                                std::chrono::seconds(10));
    // Captures the id, the size and the last pair, the position on the screen; the position before
    // it is relative to the parent and is not captured. "0x600007 (has no name): ()  24x24+2+2
    // +1254+2" gives width 24, height 24, x 1254 and y 2.
    static const std::regex WINDOW(
        R"(^\s*(0x[0-9a-f]+) .*\s(\d+)x(\d+)\+-?\d+\+-?\d+\s+\+(-?\d+)\+(-?\d+)\s*$)");
    std::istringstream lines(tree.out);
    std::vector<Icon> found;
    std::size_t panel = std::string::npos;  // the panel line's indentation
    std::size_t child = std::string::npos;  // its children's
    for (std::string line; std::getline(lines, line);) {
        if (panel == std::string::npos) {
            if (line.find("(\"panel\" \"trayer\")") != std::string::npos) panel = indent_of(line);
            continue;
        }
        std::smatch match;
        // Lines such as "2 children:" must be dropped before their indentation is looked at, or
        // they could be taken for the sockets' depth.
        if (!std::regex_match(line, match, WINDOW)) continue;
        const std::size_t indent = indent_of(line);
        if (indent <= panel) break;
        if (child == std::string::npos) child = indent;
        // Deeper windows belong to the docked programs; counting them would list an icon twice.
        if (indent != child) continue;
        Icon icon{match[1], std::stoi(match[4]), std::stoi(match[5]), std::stoi(match[2]),
                  std::stoi(match[3])};
        if (icon.width > 1 && icon.height > 1) found.push_back(icon);
    }
    return found;
}

// The count must match exactly, so 0 waits for the icons to go. The last look after the loop means
// that even a zero timeout checks once.
bool TrayHost::wait_for_icons(std::size_t count, std::chrono::milliseconds timeout) const {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
        if (icons().size() == count) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return icons().size() == count;
}

// xdotool matches names as regular expressions; the anchors keep "Sync" from also finding "Sync
// settings".
bool TrayHost::window_visible(const std::string& title) const {
    const auto found =
        run_child({"xdotool", "search", "--onlyvisible", "--name", "^" + title + "$"},
                  {{"DISPLAY", display_}}, std::chrono::seconds(10));
    return found.status == 0 && found.out.find_first_not_of(" \n") != std::string::npos;
}

std::vector<TrayHost::Icon> TrayHost::other_windows(const std::string& class_name,
                                                    const std::string& except) const {
    const EnvChanges env{{"DISPLAY", display_}};
    const auto found = run_child({"xdotool", "search", "--onlyvisible", "--classname", class_name},
                                 env, std::chrono::seconds(10));
    std::vector<Icon> windows;
    std::istringstream ids(found.out);
    for (std::string id; std::getline(ids, id);) {
        if (id.empty()) continue;
        const auto name =
            run_child({"xdotool", "getwindowname", id}, env, std::chrono::seconds(10));
        // xdotool ends the name with a newline, so the excluded title needs one too.
        if (name.out == except + "\n") continue;
        const auto shape = run_child({"xdotool", "getwindowgeometry", "--shell", id}, env,
                                     std::chrono::seconds(10));
        Icon window{id};
        std::istringstream fields(shape.out);
        // --shell prints one KEY=VALUE pair a line, such as "WIDTH=300"; keys other than the four
        // below are ignored.
        for (std::string field; std::getline(fields, field);) {
            const auto equals = field.find('=');
            if (equals == std::string::npos) continue;
            const std::string key = field.substr(0, equals);
            const int value = std::atoi(field.c_str() + equals + 1);
            if (key == "X") window.x = value;
            if (key == "Y") window.y = value;
            if (key == "WIDTH") window.width = value;
            if (key == "HEIGHT") window.height = value;
        }
        // Both limits are exclusive: a window 40 wide or 30 high is still left out.
        if (window.width > 40 && window.height > 30) windows.push_back(window);
    }
    return windows;
}

// Move, pause and click run in one xdotool process, in that order. Buttons have their X numbers: 1
// is left, 3 is right.
void TrayHost::click(int x, int y, int button) const {
    // Without --sync, which waits for a move that never comes when the pointer is there.
    run_child({"xdotool", "mousemove", std::to_string(x), std::to_string(y), "sleep", "0.2",
               "click", std::to_string(button)},
              {{"DISPLAY", display_}}, std::chrono::seconds(10));
}

void TrayHost::key(const std::string& name) const {
    run_child({"xdotool", "key", name}, {{"DISPLAY", display_}}, std::chrono::seconds(10));
}

void TrayHost::grab(const std::string& grab_tool, const std::filesystem::path& png, int x, int y,
                    int width, int height, int zoom) const {
    std::filesystem::create_directories(png.parent_path());
    // The xcb platform makes the Qt tool open the X display named by DISPLAY.
    const auto grabbed =
        run_child({grab_tool, png.string(), std::to_string(x), std::to_string(y),
                   std::to_string(width), std::to_string(height), std::to_string(zoom)},
                  {{"DISPLAY", display_}, {"QT_QPA_PLATFORM", "xcb"}}, std::chrono::seconds(30));
    if (grabbed.status != 0) throw std::runtime_error("screen grab failed: " + grabbed.err);
}

// Counts clearly green and clearly red pixels in a grab of the icon. The process id in the file
// name keeps test programs running at the same time apart.
std::string TrayHost::badge(const std::string& grab_tool, const Icon& icon) const {
    // The grab tool writes the format its file name says: a binary PPM is read here.
    const std::filesystem::path ppm = std::filesystem::temp_directory_path() /
                                      ("korvalt-tray-" + std::to_string(getpid()) + ".ppm");
    grab(grab_tool, ppm, icon.x, icon.y, icon.width, icon.height);
    std::ifstream in(ppm, std::ios::binary);
    std::string magic;
    int width = 0, height = 0, depth = 0;
    in >> magic >> width >> height >> depth;
    // One whitespace byte separates the header from the pixels, and >> leaves it unread. Kept, it
    // would shift every colour by one byte.
    in.get();
    const std::string pixels((std::istreambuf_iterator<char>(in)), {});
    std::filesystem::remove(ppm);
    if (magic != "P6" || depth != 255 || pixels.size() < std::size_t(width * height * 3))
        return "unclear";
    int green = 0, red = 0;
    for (int i = 0; i < width * height; ++i) {
        // char may be signed: without the cast a 200 could be read as -56.
        const int r = static_cast<unsigned char>(pixels[i * 3]);
        const int g = static_cast<unsigned char>(pixels[i * 3 + 1]);
        const int b = static_cast<unsigned char>(pixels[i * 3 + 2]);
        // The channel must be strong and also well above the other two, so greys never count. (40,
        // 180, 90) is green and (220, 60, 50) is red, while the panel's own (43, 43, 43) is
        // neither.
        if (g > 120 && g > r + 60 && g > b + 40) ++green;
        if (r > 170 && r > g + 100 && r > b + 100) ++red;
    }
    // A colour needs 8 pixels to count and fewer than 3 of the other. Between those limits nothing
    // is decided: 5 green and no red give "unclear".
    if (green >= 8 && red < 3) return "syncing";
    if (red >= 8 && green < 3) return "failed";
    if (green < 3 && red < 3) return "idle";
    return "unclear";
}

}  // namespace korvalt::test
