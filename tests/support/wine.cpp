/*
 * Gives each Wine object a prefix of its own to run Windows programs in, and offers functions that
 * watch and drive their windows through X tools. The first object in a process boots a prefix and
 * keeps a copy; later ones start from that copy. Programs and wineserver commands all get their
 * environment from env, which ties them to the object's prefix. For windows, wait_for_window
 * yields the id that send_keys, window_property and grab_window take. BuiltInOriginPort stands
 * apart: it holds a lock between processes while it lives.
 */
#include "tests/support/wine.hpp"
#include "tests/support/built_paths.hpp"

#include <fcntl.h>
#include <openssl/sha.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include <cstdint>

#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace korvalt::test {
namespace {

namespace fs = std::filesystem;

// Prefers the full path, in a folder that is not normally on PATH; the bare name serves other
// installations.
std::string wine_binary() {
    if (fs::exists("/usr/lib/wine/wine64")) return "/usr/lib/wine/wine64";
    return "wine64";
}

std::string wineserver_binary() {
    if (fs::exists("/usr/lib/wine/wineserver")) return "/usr/lib/wine/wineserver";
    return "wineserver";
}

// Two digits per byte, high half first: 0xAF gives 10 and 15, so "AF".
std::string upper_hex(const unsigned char* bytes, std::size_t size) {
    static constexpr char DIGITS[] = "0123456789ABCDEF";
    std::string text;
    for (std::size_t i = 0; i < size; ++i) {
        text += DIGITS[bytes[i] >> 4];
        text += DIGITS[bytes[i] & 15];
    }
    return text;
}

// The registry key of a root certificate: named after the certificate's SHA-1.
std::string root_key(const std::string& der) {
    // The hash covers the whole DER encoding and gives 40 hex digits. trust_root and distrust_root
    // must therefore get the same bytes to reach the same key.
    unsigned char digest[SHA_DIGEST_LENGTH];
    SHA1(reinterpret_cast<const unsigned char*>(der.data()), der.size(), digest);
    return "HKLM\\Software\\Microsoft\\SystemCertificates\\Root\\Certificates\\" +
           upper_hex(digest, sizeof digest);
}

// Cuts only the end; blanks at the start stay.
std::string trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
        text.pop_back();
    return text;
}

}  // namespace

fs::path Wine::build() {
    return fs::u8path(built::WINDOWS_BUILD);
}

bool Wine::program_built() {
    return fs::exists(build() / "windows_app" / "KorvaltSync.exe");
}

Wine::Wine() {
    fs::create_directories(dir_ / "bin");
    // The stand-in browser: Wine hands a page to xdg-open, which notes it down.
    write_file(dir_ / "bin" / "xdg-open",
               "#!/bin/sh\nprintf '%s\\n' \"$1\" >>\"" + (dir_ / "pages").string() + "\"\n");
    // Without the execute permission the script could not be started as a command.
    fs::permissions(dir_ / "bin" / "xdg-open", fs::perms::owner_all);

    // A new prefix takes wineboot some 20 seconds; every prefix of a test program is
    // the same at this point, so the first is kept and the others are copies of it.
    static std::mutex mutex;
    static TempDir made;  // the first prefix, as booted
    // Held through the whole boot, so an object made meanwhile on another thread waits and then
    // copies instead of booting a second prefix.
    const std::lock_guard lock(mutex);
    // The folder appears only with the copy at the very end. When the boot or the font setup
    // throws, it is still absent and the next object boots afresh.
    if (fs::exists(made / "prefix")) {
        // -a keeps symbolic links as links, which a prefix uses for its drive letters, along with
        // permissions and times.
        const auto copied =
            run_child({"cp", "-a", (made / "prefix").string(), (dir_ / "prefix").string()});
        if (copied.status != 0)
            throw std::runtime_error("copying the Wine prefix failed: " + copied.err);
        return;
    }
    const auto boot =
        run_child({wine_binary(), "wineboot", "--init"}, env(nullptr), std::chrono::seconds(180));
    if (boot.status != 0) throw std::runtime_error("wineboot failed: " + boot.err);
    wait_idle();
    // A prefix made by wine64 alone has no fonts: give it the sans-serif face the
    // Linux program falls back to, for the families Windows' own dialogs ask for too.
    const fs::path fonts = dir_ / "prefix" / "drive_c" / "windows" / "Fonts";
    fs::create_directories(fonts);
    for (const char* name :
         {"DejaVuSans.ttf", "DejaVuSans-Bold.ttf", "DejaVuSerif.ttf", "DejaVuSerif-Bold.ttf"}) {
        const fs::path font = fs::path("/usr/share/fonts/truetype/dejavu") / name;
        // A font that is not installed is skipped, without an error.
        if (fs::exists(font))
            fs::copy_file(font, fonts / name, fs::copy_options::overwrite_existing);
    }
    std::ostringstream registry;
    // Each value maps a requested family to the one used instead, for example "Tahoma"="DejaVu
    // Sans".
    registry << "REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\Wine\\Fonts\\Replacements]\n";
    for (const char* family : {"Tahoma", "MS Shell Dlg", "MS Shell Dlg 2", "Segoe UI", "Arial",
                               "Microsoft Sans Serif"}) {
        registry << "\"" << family << "\"=\"DejaVu Sans\"\n";
    }
    write_file(dir_ / "fonts.reg", registry.str());
    // /S imports without asking for confirmation, which nobody could give here: env(nullptr)
    // provides no display.
    const auto fonts_added =
        run_child({wine_binary(), "regedit", "/S", windows_path(dir_ / "fonts.reg")}, env(nullptr));
    if (fonts_added.status != 0) throw std::runtime_error("regedit failed: " + fonts_added.err);
    // The Wine server holds the registry in memory and saves it to the prefix's files, at the
    // latest when it ends. Copying earlier could lose the font entries.
    wait_idle();
    const auto kept =
        run_child({"cp", "-a", (dir_ / "prefix").string(), (made / "prefix").string()});
    if (kept.status != 0) throw std::runtime_error("keeping the Wine prefix failed: " + kept.err);
}

// Members are destroyed after this body, so the prefix's programs are ended while its folder is
// still in place.
Wine::~Wine() {
    kill_all();
}

// WINEPREFIX also selects the wineserver that is addressed, so wait_idle and kill_all act on this
// prefix and leave other objects' programs alone.
EnvChanges Wine::env(const VirtualDisplay* display) const {
    const char* path = std::getenv("PATH");
    EnvChanges changes{
        {"WINEPREFIX", (dir_ / "prefix").string()},
        {"WINEDEBUG", "-all"},
        // No Mono or Gecko download prompts: the program needs neither.
        {"WINEDLLOVERRIDES", "mscoree,mshtml="},
        {"PATH", (dir_ / "bin").string() + ":" + (path ? path : "/usr/bin:/bin")},
        // Wine names the prefix's user, and its profile folder, after the Unix user.
        {"USER", USER},
    };
    if (display) {
        changes["DISPLAY"] = display->name();
    } else {
        // Set to no value on purpose: leaving the entry out would say nothing about a DISPLAY
        // already present in the test's own environment.
        changes["DISPLAY"] = std::nullopt;
    }
    return changes;
}

// Searches for the profile folder instead of building its name: the first one that has
// AppData/Local and is not the shared "Public" is taken.
fs::path Wine::local_app_data() const {
    for (const auto& user : fs::directory_iterator(dir_ / "prefix" / "drive_c" / "users")) {
        if (user.path().filename() != "Public" && fs::exists(user.path() / "AppData" / "Local")) {
            return user.path() / "AppData" / "Local";
        }
    }
    throw std::runtime_error("no user profile in the Wine prefix");
}

// local_app_data ends in AppData/Local, so its parent is AppData, where Roaming lies beside Local.
fs::path Wine::startup_folder() const {
    return local_app_data().parent_path() / "Roaming" / "Microsoft" / "Windows" / "Start Menu" /
           "Programs" / "StartUp";
}

// Wine maps drive Z: to the Unix root by default. "/tmp/a/../b.reg" becomes "Z:\tmp\b.reg"; the
// path is normalised as text, without following symbolic links.
std::string Wine::windows_path(const fs::path& path) {
    std::string text = "Z:" + fs::absolute(path).lexically_normal().string();
    for (char& c : text) {
        if (c == '/') c = '\\';
    }
    return text;
}

void Wine::trust_root(const std::string& der) const {
    // A property list whose certificate property (32) holds the DER bytes.
    const auto size = static_cast<std::uint32_t>(der.size());
    // Three 32-bit numbers, lowest byte first: the property, 1 and the length of the data that
    // follows. A certificate of 700 bytes (0x2BC) has the length bytes BC 02 00 00.
    const unsigned char header[12] = {32,
                                      0,
                                      0,
                                      0,
                                      1,
                                      0,
                                      0,
                                      0,
                                      static_cast<unsigned char>(size & 255),
                                      static_cast<unsigned char>((size >> 8) & 255),
                                      static_cast<unsigned char>((size >> 16) & 255),
                                      static_cast<unsigned char>(size >> 24)};
    // reg takes binary data as hex text, so header and certificate are joined as one run of
    // digits. /f overwrites without asking, so the same root can be added again.
    const auto added =
        run({"reg", "add", root_key(der), "/v", "Blob", "/t", "REG_BINARY", "/d",
             upper_hex(header, sizeof header) +
                 upper_hex(reinterpret_cast<const unsigned char*>(der.data()), der.size()),
             "/f"});
    if (added.status != 0) throw std::runtime_error("reg add: " + added.out + added.err);
}

// Deletes the whole key, and so the value in it. A root that is not there makes reg fail, which
// throws.
void Wine::distrust_root(const std::string& der) const {
    const auto removed = run({"reg", "delete", root_key(der), "/f"});
    if (removed.status != 0) throw std::runtime_error("reg delete: " + removed.out + removed.err);
}

std::vector<std::string> Wine::opened_pages() const {
    std::vector<std::string> pages;
    std::ifstream in(dir_ / "pages");
    for (std::string line; std::getline(in, line);) pages.push_back(line);
    return pages;
}

// argv names the Windows program and its arguments; the Wine binary goes in front. Unlike start,
// this returns the finished program's result.
ChildResult Wine::run(const std::vector<std::string>& argv, std::chrono::milliseconds timeout,
                      const VirtualDisplay* display) const {
    std::vector<std::string> full{wine_binary()};
    full.insert(full.end(), argv.begin(), argv.end());
    return run_child(full, env(display), timeout);
}

// Returns while the program may still be running; the caller owns the Child.
std::unique_ptr<Child> Wine::start(const std::vector<std::string>& argv,
                                   const VirtualDisplay* display) const {
    std::vector<std::string> full{wine_binary()};
    full.insert(full.end(), argv.begin(), argv.end());
    return std::make_unique<Child>(full, env(display));
}

// wineserver -w returns when the prefix's server has ended, which happens some time after its last
// program. Running out of time is not reported.
void Wine::wait_idle(std::chrono::milliseconds timeout) const {
    run_child({wineserver_binary(), "-w"}, env(nullptr), timeout);
}

// Ending the server ends every program of the prefix, including those a test started and no longer
// holds.
void Wine::kill_all() const {
    run_child({wineserver_binary(), "-k"}, env(nullptr), std::chrono::seconds(30));
}

namespace {

EnvChanges on(const VirtualDisplay& display) {
    return {{"DISPLAY", display.name()}};
}

}  // namespace

// Returns the first matching window's id as text, or an empty string after the timeout. The search
// is repeated every 200 ms, and the title is anchored so that longer ones do not match.
std::string wait_for_window(const VirtualDisplay& display, const std::string& title,
                            std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        const auto found =
            run_child({"xdotool", "search", "--onlyvisible", "--name", "^" + title + "$"},
                      on(display), std::chrono::seconds(10));
        std::istringstream ids(found.out);
        std::string id;
        if (found.status == 0 && std::getline(ids, id) && !trimmed(id).empty()) return trimmed(id);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return {};
}

// Builds the failure message for a test whose window never came. It calls finish on the program to
// get its status and error output, so the caller must not expect it to go on running.
std::string no_window_report(const VirtualDisplay& display, Child& program) {
    std::ostringstream report;
    report << "no window; visible windows:";
    // The pattern "." needs one character, so windows with an empty title are not listed.
    const auto found = run_child({"xdotool", "search", "--onlyvisible", "--name", "."}, on(display),
                                 std::chrono::seconds(10));
    std::istringstream ids(found.out);
    std::string id;
    int windows = 0;
    while (std::getline(ids, id)) {
        if (trimmed(id).empty()) continue;
        const auto name = run_child({"xdotool", "getwindowname", trimmed(id)}, on(display),
                                    std::chrono::seconds(10));
        report << " \"" << trimmed(name.out) << "\"";
        ++windows;
    }
    if (windows == 0) report << " none";
    const ChildResult end = program.finish(std::chrono::seconds(5));
    report << "\nthe program " << (end.timed_out ? "still ran (ended now)" : "had ended")
           << ", status " << end.status << "; the end of its standard error:\n";
    std::vector<std::string> lines;
    std::istringstream err(end.err);
    for (std::string line; std::getline(err, line);) lines.push_back(line);
    const std::size_t from = lines.size() > 40 ? lines.size() - 40 : 0;
    for (std::size_t i = from; i < lines.size(); ++i) report << lines[i] << '\n';
    report << "the end of the display server's log:\n" << display.log_tail();
    return report.str();
}

// A single look without waiting, unlike wait_for_window.
bool window_visible(const VirtualDisplay& display, const std::string& title) {
    const auto found =
        run_child({"xdotool", "search", "--onlyvisible", "--name", "^" + title + "$"}, on(display),
                  std::chrono::seconds(10));
    return found.status == 0 && !trimmed(found.out).empty();
}

// Returns xprop's whole answer, with the property's name and type before the value, and not the
// value alone.
std::string window_property(const VirtualDisplay& display, const std::string& window,
                            const std::string& name) {
    return trimmed(
        run_child({"xprop", "-id", window, name}, on(display), std::chrono::seconds(10)).out);
}

void send_keys(const VirtualDisplay& display, const std::string& window,
               const std::vector<std::string>& keys) {
    // No window manager runs on the display: the window gets the focus directly, and the
    // keys come through the XTEST extension, as typed (Wine ignores sent events).
    run_child({"xdotool", "windowfocus", "--sync", window}, on(display), std::chrono::seconds(10));
    // Gives the program time to react to the focus before the first key; the shorter pause after
    // each key keeps them apart.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    for (const auto& key : keys) {
        run_child({"xdotool", "key", key}, on(display), std::chrono::seconds(10));
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
    }
}

void grab_window(const VirtualDisplay& display, const std::string& window, const fs::path& png) {
    const auto info =
        run_child({"xwininfo", "-id", window}, on(display), std::chrono::seconds(10)).out;
    // Takes the text between the label's colon and the end of its line. For "Width: 640" the cut
    // starts 6 characters after the label's start and gives " 640". A missing label throws, so no
    // grab is tried without a full geometry.
    auto field = [&info](const std::string& name) {
        const auto at = info.find(name + ":");
        if (at == std::string::npos) throw std::runtime_error("xwininfo: no " + name);
        return trimmed(
            info.substr(at + name.size() + 1, info.find('\n', at) - at - name.size() - 1));
    };
    fs::create_directories(png.parent_path());
    const auto grabbed = run_child(
        {built::SCREEN_GRAB, png.string(), field("Absolute upper-left X"),
         field("Absolute upper-left Y"), field("Width"), field("Height")},
        {{"DISPLAY", display.name()}, {"QT_QPA_PLATFORM", "xcb"}}, std::chrono::seconds(30));
    if (grabbed.status != 0) throw std::runtime_error("screen grab failed: " + grabbed.err);
}

BuiltInOriginPort::BuiltInOriginPort() {
    // The port number is in the name, so every process using the same temporary folder meets at
    // the same file. The lock belongs to the open file and not to its existence: a file left
    // behind blocks nobody.
    const fs::path lock =
        fs::temp_directory_path() / ("korvalt-port-" + std::to_string(NUMBER) + ".lock");
    // O_CLOEXEC keeps the descriptor out of programs started meanwhile. One that inherited it
    // would hold the lock after this object is gone.
    fd_ = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ < 0) throw std::runtime_error("cannot open " + lock.string());
    // Waits without a limit until the other holder lets go. A signal can interrupt the wait with
    // EINTR, and then it is simply resumed.
    while (::flock(fd_, LOCK_EX) != 0) {
        // The destructor does not run when the constructor throws, so the descriptor is closed by
        // hand here.
        if (errno != EINTR) {
            ::close(fd_);
            throw std::runtime_error("cannot lock " + lock.string());
        }
    }
}

BuiltInOriginPort::~BuiltInOriginPort() {
    ::close(fd_);  // and the lock with it
}

}  // namespace korvalt::test
