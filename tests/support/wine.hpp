// The Windows program under Wine, driven from a native test: a Wine prefix made once
// per test program, an X display of its own (Xvfb) for the windows, and a stand-in
// browser that records the pages the program opens.
//
// The Windows executables come from the windows-desktop build (tests/support/built_paths.hpp).
#pragma once

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/child_process.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/virtual_display.hpp"

// Skips the running test when the windows-desktop build has not made `file` (a plain
// developer or packager build runs no Wine test without it); fails instead where the
// build is part of the run (KORVALT_REQUIRE_WINDOWS_BUILD, set by the windows-desktop
// test preset), so a missing executable there is never a quiet skip.
#define KORVALT_NEEDS_WINDOWS_BUILD(file)                                                   \
    do {                                                                                    \
        const std::filesystem::path needed_ = (file);                                       \
        if (!std::filesystem::exists(needed_)) {                                            \
            if (std::getenv("KORVALT_REQUIRE_WINDOWS_BUILD"))                               \
                FAIL() << "no " << needed_ << ": build the windows-desktop preset first";   \
            GTEST_SKIP() << "no " << needed_ << ": build the windows-desktop preset first"; \
        }                                                                                   \
    } while (false)

namespace korvalt::test {

// The origin built into the windows-desktop build: a fixed port of loopback. A test
// serves it only while it holds this object, a lock that every process of the machine
// shares (a file lock in the temporary folder): so the Wine test programs run side by
// side and never serve it both at once.
class BuiltInOriginPort {
  public:
    static constexpr int NUMBER = 8766;
    BuiltInOriginPort();  // waits until no other test holds the port
    ~BuiltInOriginPort();
    BuiltInOriginPort(const BuiltInOriginPort&) = delete;
    BuiltInOriginPort& operator=(const BuiltInOriginPort&) = delete;
    int number() const { return NUMBER; }

  private:
    int fd_ = -1;
};

class Wine {
  public:
    // The prefix's user, as French players' local accounts often are: every folder of
    // the profile (LOCALAPPDATA, so the data folder and the installed program's folder)
    // carries accents, a blank and a letter outside ASCII.
    static constexpr const char* USER = "Hélène Ørsted";

    // Makes the prefix: `wineboot`, DejaVu fonts for the families the program asks for,
    // and the stand-in browser on PATH. Takes a few seconds.
    Wine();
    ~Wine();  // ends every process of the prefix and removes it
    Wine(const Wine&) = delete;
    Wine& operator=(const Wine&) = delete;

    // The windows-desktop build folder, and one of its files.
    static std::filesystem::path build();
    static bool program_built();

    // The user's LOCALAPPDATA (in the prefix, as a Linux path), and the program's data
    // folder in it.
    std::filesystem::path local_app_data() const;
    std::filesystem::path data_dir() const { return local_app_data() / "Korvalt"; }
    std::filesystem::path startup_folder() const;
    // A Linux path as the Windows program sees it ("Z:\\tmp\\...").
    static std::string windows_path(const std::filesystem::path& path);

    // Trusts the certificate `der` (DER bytes) as a root of the machine's store, as
    // Windows keeps one in the registry, or no longer.
    void trust_root(const std::string& der) const;
    void distrust_root(const std::string& der) const;

    // Every address the program opened in the browser so far, one per line.
    std::vector<std::string> opened_pages() const;

    // Runs a Windows program to its end; `display` gives it the X display.
    ChildResult run(const std::vector<std::string>& argv,
                    std::chrono::milliseconds timeout = std::chrono::seconds(90),
                    const VirtualDisplay* display = nullptr) const;
    std::unique_ptr<Child> start(const std::vector<std::string>& argv,
                                 const VirtualDisplay* display = nullptr) const;
    // Waits until no process of the prefix runs any more (wineserver -w).
    void wait_idle(std::chrono::milliseconds timeout = std::chrono::seconds(120)) const;
    void kill_all() const;

  private:
    EnvChanges env(const VirtualDisplay* display) const;
    TempDir dir_;
};

// The id of the first visible top-level window whose title is exactly `title`, waiting
// up to `timeout`; empty when none came.
std::string wait_for_window(const VirtualDisplay& display, const std::string& title,
                            std::chrono::milliseconds timeout = std::chrono::seconds(60));
// Why `program`, started on `display`, showed no window: the titles of the windows
// that are visible, then the program's end (it is ended if it still runs) and the last
// lines of what it wrote on standard error. For the failure message.
std::string no_window_report(const VirtualDisplay& display, Child& program);
// Whether a window titled `title` is visible (mapped) now.
bool window_visible(const VirtualDisplay& display, const std::string& title);

// What xprop says of the X property `name` of `window` ("NAME(TYPE) = value", or
// "NAME:  not found."): how Wine tells the X desktop what Windows would do with the
// window (no taskbar button for an owned window: _NET_WM_STATE_SKIP_TASKBAR).
std::string window_property(const VirtualDisplay& display, const std::string& window,
                            const std::string& name);
// Keys sent to the window with xdotool, e.g. {"Tab", "Return"}.
void send_keys(const VirtualDisplay& display, const std::string& window,
               const std::vector<std::string>& keys);
// Saves the window's picture as a PNG file.
void grab_window(const VirtualDisplay& display, const std::string& window,
                 const std::filesystem::path& png);

}  // namespace korvalt::test
