// The Windows program itself (the windows-desktop build) under Wine, against the
// reference service running natively on loopback over HTTPS: the console command and
// the window, pairing and sync, the carried CA bundle beside the system's own roots, the
// proxy of the user's Internet settings, the single instance, the ranked window, the
// icon in an X notification area, and screenshots of the windows. The user's profile,
// the programs' folders and the game folder are named with accents, blanks and letters
// outside ASCII, as on players' machines.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "service/reference_service.hpp"
#include "sync/crypto.hpp"
#include "sync/http.hpp"
#include "sync/request.hpp"
#include "tests/support/built_paths.hpp"
#include "tests/support/connect_proxy.hpp"
#include "tests/support/pairing_stand_in.hpp"
#include "tests/support/proxy_settings.hpp"
#include "tests/support/shell_link.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/test_ca.hpp"
#include "tests/support/tray_host.hpp"
#include "tests/support/wine.hpp"

namespace korvalt::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* ONLINE_LUA = "-- Korvalt companion cache.\nlocal _, D = ...\nD.online = {}\n";

// The folder that holds the games: an accent, blanks, a sign and a Greek letter, none
// of which the ANSI code page of a French Windows can hold all together.
const fs::path GAMES = fs::u8path("Jeux ✦ Ωméga");

// A game folder with one account's save and the addon's ratings cache.
fs::path make_game(const fs::path& root) {
    const fs::path wow = root / GAMES / "World of Warcraft" / "_forever_";
    write_file(wow / "Interface/AddOns/Korvalt/Korvalt.toc", "## Title: Korvalt\n");
    write_file(wow / "Interface/AddOns/Korvalt/Online.lua", ONLINE_LUA);
    const fs::path save = wow / "WTF/Account/JOUEUR/SavedVariables/Korvalt.lua";
    write_file(save, "KorvaltDB = { [\"name\"] = \"Élodie\" }\n");
    fs::last_write_time(save, fs::file_time_type::clock::now() - std::chrono::minutes(1));
    return wow;
}

// Two Windows paths that name the same file (Windows ignores letter case).
bool platform_equal(std::string a, std::string b) {
    for (auto* text : {&a, &b}) {
        for (char& c : *text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return a == b;
}

// A Windows path inside a JSON string.
std::string escaped(const std::string& path) {
    std::string out;
    for (char c : path) {
        if (c == '\\') out += '\\';
        out += c;
    }
    return out;
}

// The pairing code of the first page opened after the `seen` first ones, once one is.
std::string wait_for_pairing_code(const Wine& wine, std::size_t seen,
                                  std::chrono::seconds deadline = 60s) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (std::chrono::steady_clock::now() < end) {
        const auto pages = wine.opened_pages();
        if (pages.size() > seen) {
            const auto at = pages[seen].find("/pair?code=");
            if (at != std::string::npos) return pages[seen].substr(at + 11);
        }
        std::this_thread::sleep_for(100ms);
    }
    return {};
}

service::ServiceOptions https_options(const TestCa& ca, const fs::path& cert, int port = 0) {
    service::ServiceOptions options;
    options.port = port;
    options.host_name = "localhost";
    options.cert_file = cert;
    options.key_file = ca.server_key;
    return options;
}

class WindowsProgram : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        if (!Wine::program_built()) return;
        wine_ = new Wine();
        display_ = new VirtualDisplay();
    }
    static void TearDownTestSuite() {
        delete wine_;
        delete display_;
        wine_ = nullptr;
        display_ = nullptr;
    }

    void SetUp() override {
        KORVALT_NEEDS_WINDOWS_BUILD(Wine::build() / "windows_app/KorvaltSync.exe");
        ca_ = make_test_ca(dir_.path());
    }
    void TearDown() override {
        if (wine_) {
            wine_->kill_all();
            fs::remove_all(wine_->data_dir());
            fs::remove_all(wine_->startup_folder());
            fs::remove_all(programs());
        }
    }

    // Where the copies below live: under the user's LOCALAPPDATA, as installed.
    static fs::path programs() { return wine_->local_app_data() / "Programs" / "Korvalt Sync"; }

    // A copy of a Windows program in a folder of its own, with `bundle` as the CA
    // bundle it carries (and the images, for the window).
    fs::path install_copy(const std::string& name, const fs::path& built, const fs::path& bundle) {
        const fs::path folder = programs() / name;
        fs::remove_all(folder);
        fs::create_directories(folder);
        fs::copy_file(built, folder / (name + ".exe"), fs::copy_options::overwrite_existing);
        fs::copy_file(bundle, folder / "cacert.pem", fs::copy_options::overwrite_existing);
        const fs::path assets = built.parent_path() / "assets";
        if (fs::exists(assets)) fs::copy(assets, folder / "assets", fs::copy_options::recursive);
        return folder / (name + ".exe");
    }
    fs::path console(const fs::path& bundle) {
        return install_copy("korvalt-sync", Wine::build() / "sync/korvalt-sync.exe", bundle);
    }
    fs::path desktop(const fs::path& bundle) {
        return install_copy("KorvaltSync", Wine::build() / "windows_app/KorvaltSync.exe", bundle);
    }

    // Runs the console command `program` once against `service`, confirming the pairing
    // page it opens; its output and status.
    ChildResult pair_and_sync_once(const fs::path& program, service::ReferenceService& service,
                                   const fs::path& wow) {
        const auto pages = wine_->opened_pages().size();
        auto run = wine_->start({program.string(), "--server", service.origin(), "--wow",
                                 Wine::windows_path(wow), "--once"});
        const std::string code = wait_for_pairing_code(*wine_, pages);
        EXPECT_FALSE(code.empty()) << "no pairing page opened";
        if (!code.empty()) {
            EXPECT_TRUE(service.confirm(code));
        }
        return run->finish(90s);
    }

    static Wine* wine_;
    static VirtualDisplay* display_;
    TempDir dir_;
    TestCa ca_;
};

Wine* WindowsProgram::wine_ = nullptr;
VirtualDisplay* WindowsProgram::display_ = nullptr;

TEST_F(WindowsProgram, SmokeTestStartsAndStopsTheToolkit) {
    const auto result =
        wine_->run({Wine::build() / "windows_app/KorvaltSync.exe", "--smoke-test"}, 90s, display_);
    EXPECT_EQ(result.status, 0) << result.err;
}

TEST_F(WindowsProgram, ConsolePairsAndSyncsOverHttpsTrustingTheCarriedBundle) {
    service::ReferenceService service(https_options(ca_, ca_.localhost_cert));
    const fs::path wow = make_game(dir_ / "game");
    const auto result = pair_and_sync_once(console(ca_.ca_cert), service, wow);

    EXPECT_EQ(result.status, 0) << result.out << result.err;
    EXPECT_NE(result.out.find("Synchronisation active"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("Sauvegarde confirmée par le serveur."), std::string::npos)
        << result.out;
    EXPECT_EQ(service.upload_count(), 1u);
    // The ratings came back into the addon's cache.
    EXPECT_NE(read_file(wow / "Interface/AddOns/Korvalt/Online.lua"), ONLINE_LUA);
    // Its own journal, in the data folder of a profile named with accents.
    const std::string journal = read_file(wine_->data_dir() / "logs" / "korvalt-sync.log");
    for (const char* said :
         {" info démarrage: korvalt-sync ", " info association: appareil associé",
          " info sync: sauvegarde envoyée et confirmée"})
        EXPECT_NE(journal.find(said), std::string::npos) << said << "\n" << journal;
}

// Security software that inspects HTTPS puts its own authority into Windows' store and
// signs every connection with it: what the system trusts is trusted beside the bundle.
TEST_F(WindowsProgram, ConsoleAlsoTrustsTheAuthoritiesOfTheSystemsStore) {
    TempDir other;
    const TestCa stranger = make_test_ca(other.path());
    service::ReferenceService service(https_options(ca_, ca_.localhost_cert));
    const fs::path wow = make_game(dir_ / "game");
    const fs::path program = console(stranger.ca_cert);  // a bundle without the authority
    const std::string root = certificate_der(ca_.ca_cert);

    wine_->trust_root(root);
    const auto trusted = pair_and_sync_once(program, service, wow);
    wine_->distrust_root(root);
    EXPECT_EQ(trusted.status, 0) << trusted.out << trusted.err;
    EXPECT_NE(trusted.out.find("Sauvegarde confirmée par le serveur."), std::string::npos)
        << trusted.out;
    EXPECT_EQ(service.upload_count(), 1u);

    // In neither the bundle nor the store: refused, as before.
    const auto pages = wine_->opened_pages().size();
    const auto refused = wine_->run({program.string(), "--server", service.origin(), "--wow",
                                     Wine::windows_path(wow), "--once", "--relink"});
    EXPECT_EQ(refused.status, 1) << refused.out << refused.err;
    EXPECT_NE(refused.err.find("Korvalt · Connexion sécurisée refusée"), std::string::npos)
        << refused.err;
    EXPECT_EQ(wine_->opened_pages().size(), pages);
    EXPECT_EQ(service.upload_count(), 1u);
}

// A proxy set by hand in the user's Internet settings, as Windows keeps it. "<-loopback>"
// sends this computer's own addresses through it too, where the service runs here.
TEST_F(WindowsProgram, ConsoleGoesThroughTheProxyOfTheInternetSettings) {
    // The proxy as the user wrote it: with its port, and without one, which Windows
    // takes as port 80.
    for (const bool with_port : {true, false}) {
        SCOPED_TRACE(with_port ? "127.0.0.1:PORT" : "127.0.0.1");
        ConnectProxy proxy(with_port ? 0 : 80);
        service::ReferenceService service(https_options(ca_, ca_.localhost_cert));
        const fs::path wow = make_game(dir_ / (with_port ? "game" : "game-80"));
        const std::string settings = connection_settings(
            PROXY_DIRECT | PROXY_BY_HAND, with_port ? proxy.address() : "127.0.0.1", "<-loopback>");
        std::string hex;
        for (unsigned char c : settings) {
            static constexpr char DIGITS[] = "0123456789ABCDEF";
            hex += DIGITS[c >> 4];
            hex += DIGITS[c & 15];
        }
        const std::string key = std::string("HKCU\\") + PROXY_SETTINGS_KEY;
        const auto set = wine_->run(
            {"reg", "add", key, "/v", PROXY_SETTINGS_VALUE, "/t", "REG_BINARY", "/d", hex, "/f"});
        ASSERT_EQ(set.status, 0) << set.out << set.err;

        const auto result = pair_and_sync_once(console(ca_.ca_cert), service, wow);
        wine_->run({"reg", "delete", key, "/v", PROXY_SETTINGS_VALUE, "/f"});

        EXPECT_EQ(result.status, 0) << result.out << result.err;
        EXPECT_EQ(service.upload_count(), 1u);
        const std::string target = "localhost:" + std::to_string(service.port());
        const auto targets = proxy.targets();
        // The pairing start, the polls and the upload: each exchange went through it.
        EXPECT_GE(targets.size(), 3u);
        for (const auto& seen : targets) EXPECT_EQ(seen, target);
    }
}

TEST_F(WindowsProgram, ConsoleTrustsNothingButTheBundleAndTheSystemsStore) {
    TempDir other;
    const TestCa stranger = make_test_ca(other.path());
    struct Case {
        const char* name;
        fs::path server_cert;
        fs::path bundle;
    } cases[] = {
        {"issued by another authority", ca_.localhost_cert, stranger.ca_cert},
        {"self-signed", ca_.self_signed_cert, ca_.ca_cert},
        {"for another host", ca_.wrong_host_cert, ca_.ca_cert},
        {"expired", ca_.expired_cert, ca_.ca_cert},
    };
    const fs::path wow = make_game(dir_ / "game");
    const auto pages_before = wine_->opened_pages().size();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        service::ReferenceService service(https_options(ca_, c.server_cert));
        const auto result = wine_->run({console(c.bundle).string(), "--server", service.origin(),
                                        "--wow", Wine::windows_path(wow), "--once"});
        EXPECT_EQ(result.status, 1) << result.out << result.err;
        EXPECT_NE(result.err.find("Korvalt · Connexion sécurisée refusée"), std::string::npos)
            << result.err;
        EXPECT_EQ(service.upload_count(), 0u);
    }
    // Plain HTTP, even to this computer: the packaged console refuses it before anything.
    service::ReferenceService plain;
    const auto result = wine_->run({console(ca_.ca_cert).string(), "--server", plain.origin(),
                                    "--wow", Wine::windows_path(wow), "--once"});
    EXPECT_NE(result.status, 0) << result.out << result.err;
    EXPECT_NE(result.err.find("--server doit être une origine HTTPS."), std::string::npos)
        << result.err;
    EXPECT_EQ(plain.upload_count(), 0u);
    EXPECT_EQ(wine_->opened_pages().size(), pages_before);  // refused before the pairing
}

TEST_F(WindowsProgram, MainWindowOpensAsOnLinux) {
    const BuiltInOriginPort port;  // the window asks the built-in origin for releases
    auto program = wine_->start({desktop(ca_.ca_cert).string()}, display_);
    const std::string window = wait_for_window(*display_, "Korvalt Sync");
    ASSERT_FALSE(window.empty()) << no_window_report(*display_, *program);
    // Compared by eye with the Linux one (build/screenshots/main-window.png).
    std::this_thread::sleep_for(3s);
    grab_window(*display_, window,
                fs::u8path(built::SOURCE_DIR) / "build/screenshots/windows-main-window.png");
}

// The logon box writes the shell link itself (Wine implements the shell's link object;
// there is no PowerShell to run) and removes it again.
TEST_F(WindowsProgram, LogonBoxWritesTheShellLinkAndRemovesIt) {
    const BuiltInOriginPort port;  // the window asks the built-in origin for releases
    const fs::path shortcut = wine_->startup_folder() / "Korvalt Sync.lnk";
    fs::remove_all(wine_->startup_folder());  // created with the link
    const fs::path program = desktop(ca_.ca_cert);
    auto running = wine_->start({program.string()}, display_);
    const std::string window = wait_for_window(*display_, "Korvalt Sync");
    ASSERT_FALSE(window.empty()) << no_window_report(*display_, *running);
    std::this_thread::sleep_for(2s);
    const auto until = [](const std::function<bool()>& done) {
        const auto end = std::chrono::steady_clock::now() + 20s;
        while (!done() && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(200ms);
        return done();
    };

    send_keys(*display_, window, {"Tab", "Tab", "space"});  // the box, clear at start
    ASSERT_TRUE(until([&] { return fs::exists(shortcut); })) << "ticking wrote no shortcut";
    std::this_thread::sleep_for(1s);
    const auto link = read_shell_link(shortcut);
    ASSERT_TRUE(link) << "not a shell link: " << read_file(shortcut).size() << " bytes";
    // The program sees its folder in the profile on drive C:.
    const std::string relative =
        fs::relative(
            program,
            wine_->local_app_data().parent_path().parent_path().parent_path().parent_path())
            .make_preferred()
            .string();
    std::string expected = "C:\\" + relative;
    for (char& c : expected) {
        if (c == '/') c = '\\';
    }
    EXPECT_TRUE(platform_equal(link->target, expected)) << link->target << " ≠ " << expected;
    EXPECT_EQ(link->arguments, "--background");
    grab_window(*display_, window,
                fs::u8path(built::SOURCE_DIR) / "build/screenshots/windows-logon-option.png");

    send_keys(*display_, window, {"space"});
    EXPECT_TRUE(until([&] { return !fs::exists(shortcut); })) << "unticking left the shortcut";
}

TEST_F(WindowsProgram, RankedWindowListsTheOtherPlayerAndMakesThisOneAvailable) {
    const BuiltInOriginPort port;
    service::ReferenceService service(https_options(ca_, ca_.localhost_cert, port.number()));
    // Another player, paired and available in Europe, through the test's own client.
    const Opener client(ca_.ca_cert);
    auto ask = [&](const std::string& path, const std::optional<std::string>& token,
                   const std::optional<std::string>& body) {
        return request_with(client, 20s, service.origin(), path, token, body);
    };
    const std::string other = random_hex(32);
    const std::string url = ask("/api/pair/start", std::nullopt, sha256_hex(other))["url"];
    ASSERT_TRUE(test::confirm_pairing(service, url));
    ask("/api/ranked/session", other, "action=available&name=Brisenuit&region=3");

    const fs::path wow = make_game(dir_ / "game");
    const fs::path save = wow / "WTF/Account/JOUEUR/SavedVariables/Korvalt.lua";
    write_file(wine_->data_dir() / "windows.json",
               "{\"wow\": \"" + escaped(Wine::windows_path(wow)) + "\", \"save\": \"" +
                   escaped(Wine::windows_path(save)) + "\"}");
    auto program = wine_->start({desktop(ca_.ca_cert).string()}, display_);
    const std::string window = wait_for_window(*display_, "Korvalt Sync");
    ASSERT_FALSE(window.empty()) << no_window_report(*display_, *program);
    std::this_thread::sleep_for(2s);
    const auto pages = wine_->opened_pages().size();
    send_keys(*display_, window, {"Tab", "Tab", "Tab", "Return"});  // « Connecter Discord »
    const std::string code = wait_for_pairing_code(*wine_, pages);
    ASSERT_FALSE(code.empty()) << "no pairing page opened";
    ASSERT_TRUE(service.confirm(code));
    std::this_thread::sleep_for(3s);

    // « Suspendre » has the focus; « Choisir WoW… » is off while syncing: « Classé ».
    send_keys(*display_, window, {"Tab", "Return"});
    const std::string ranked = wait_for_window(*display_, "Korvalt Sync · Session classée", 30s);
    ASSERT_FALSE(ranked.empty()) << "no ranked window";
    // A window of its own on the taskbar, where a challenge flashes it: not owned by the
    // main window (Wine, as Windows, gives an owned window no taskbar button).
    EXPECT_EQ(window_property(*display_, ranked, "_NET_WM_STATE").find("SKIP_TASKBAR"),
              std::string::npos)
        << window_property(*display_, ranked, "_NET_WM_STATE");
    EXPECT_NE(window_property(*display_, ranked, "WM_TRANSIENT_FOR").find("not found"),
              std::string::npos)
        << window_property(*display_, ranked, "WM_TRANSIENT_FOR");
    std::this_thread::sleep_for(3s);
    grab_window(
        *display_, ranked,
        fs::u8path(built::SOURCE_DIR) / "build/screenshots/windows-ranked-availability.png");

    // From the read-out button to the name, the region list (Europe) and « Me rendre
    // disponible ».
    send_keys(*display_, ranked,
              {"Tab", "E", "l", "o", "d", "i", "e", "Tab", "E", "Tab", "Return"});
    const auto end = std::chrono::steady_clock::now() + 30s;
    Json listed;
    while (std::chrono::steady_clock::now() < end) {
        listed = ask("/api/ranked/session", other, std::nullopt)["players"];
        if (!listed.empty()) break;
        std::this_thread::sleep_for(300ms);
    }
    ASSERT_EQ(listed.size(), 1u) << "the window did not make its player available";
    EXPECT_EQ(listed[0]["name"], "Elodie");
    std::this_thread::sleep_for(2s);
    grab_window(*display_, ranked,
                fs::u8path(built::SOURCE_DIR) / "build/screenshots/windows-ranked-lobby.png");
}

TEST_F(WindowsProgram, WindowPairsAndSyncsThenRunsHiddenUntilASecondStartShowsIt) {
    const BuiltInOriginPort port;
    service::ReferenceService service(https_options(ca_, ca_.localhost_cert, port.number()));
    const fs::path wow = make_game(dir_ / "game");
    const fs::path save = wow / "WTF/Account/JOUEUR/SavedVariables/Korvalt.lua";
    const fs::path online = wow / "Interface/AddOns/Korvalt/Online.lua";
    write_file(wine_->data_dir() / "windows.json",
               "{\"wow\": \"" + escaped(Wine::windows_path(wow)) + "\", \"save\": \"" +
                   escaped(Wine::windows_path(save)) + "\"}");
    const fs::path program = desktop(ca_.ca_cert);
    auto first = wine_->start({program.string()}, display_);
    std::string window = wait_for_window(*display_, "Korvalt Sync");
    ASSERT_FALSE(window.empty()) << no_window_report(*display_, *first);
    std::this_thread::sleep_for(2s);

    // The read-out button first, the logon box (enabled in the packaged program), then
    // « Connecter Discord ».
    const auto pages = wine_->opened_pages().size();
    send_keys(*display_, window, {"Tab", "Tab", "Tab", "Return"});
    const std::string code = wait_for_pairing_code(*wine_, pages);
    ASSERT_FALSE(code.empty()) << "no pairing page opened";
    ASSERT_TRUE(service.confirm(code));
    const auto synced = [&](std::size_t uploads) {
        const auto end = std::chrono::steady_clock::now() + 60s;
        while (service.upload_count() < uploads && std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(200ms);
        }
        return service.upload_count() >= uploads;
    };
    ASSERT_TRUE(synced(1)) << "nothing uploaded";
    const auto end = std::chrono::steady_clock::now() + 30s;
    while (read_file(online) == ONLINE_LUA && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(200ms);
    }
    EXPECT_NE(read_file(online), ONLINE_LUA) << "the ratings were not written back";
    std::this_thread::sleep_for(1s);
    grab_window(*display_, window,
                fs::u8path(built::SOURCE_DIR) / "build/screenshots/windows-syncing.png");
    wine_->kill_all();
    first.reset();

    // At logon: paired and with a save, it synchronises without showing anything.
    write_file(online, ONLINE_LUA);
    auto hidden = wine_->start({program.string(), "--background"}, display_);
    ASSERT_TRUE(synced(2)) << "the hidden program did not synchronise";
    EXPECT_FALSE(window_visible(*display_, "Korvalt Sync"));

    // A second start asks the first to show its window, and ends.
    const auto second = wine_->run({program.string()}, 60s, display_);
    EXPECT_EQ(second.status, 0) << second.err;
    window = wait_for_window(*display_, "Korvalt Sync", 30s);
    EXPECT_FALSE(window.empty()) << "the first instance did not show its window";
    EXPECT_EQ(service.upload_count(), 2u) << "the second start synchronised too";

    // The journal, in the data folder of a profile named with accents: each start,
    // the pairing (without its code), the syncs and the show request.
    const std::string journal = read_file(wine_->data_dir() / "logs" / "KorvaltSync.log");
    for (const char* said :
         {" info démarrage: Korvalt Sync ", " info association: appareil associé",
          " info sync: sauvegarde envoyée et confirmée",
          "\\Hélène Ørsted\\AppData\\Local\\Korvalt · programme installé",
          "démarré à l’ouverture de session (--background)",
          " info fenêtre: un nouveau lancement du programme demande la fenêtre"})
        EXPECT_NE(journal.find(said), std::string::npos) << said << "\n" << journal;
    EXPECT_EQ(journal.find(code), std::string::npos) << journal;
}

// Wine docks the icons of Windows' notification area into an X tray host: the icon,
// its states and its menu as far as that shows them.
TEST_F(WindowsProgram, IconDocksInTheNotificationAreaAndItsMenuWorks) {
    const BuiltInOriginPort port;
    TrayHost tray(display_->name());
    auto reference = std::make_unique<service::ReferenceService>(
        https_options(ca_, ca_.localhost_cert, port.number()));
    const fs::path wow = make_game(dir_ / "game");
    const fs::path save = wow / "WTF/Account/JOUEUR/SavedVariables/Korvalt.lua";
    write_file(wine_->data_dir() / "windows.json",
               "{\"wow\": \"" + escaped(Wine::windows_path(wow)) + "\", \"save\": \"" +
                   escaped(Wine::windows_path(save)) + "\"}");
    const fs::path installed = desktop(ca_.ca_cert);
    auto program = wine_->start({installed.string()}, display_);
    const std::string window = wait_for_window(*display_, "Korvalt Sync");
    ASSERT_FALSE(window.empty()) << no_window_report(*display_, *program);
    ASSERT_TRUE(tray.wait_for_icons(1, 60s)) << "no icon docked";
    const auto shows = [&](const std::string& state) {
        const auto end = std::chrono::steady_clock::now() + 60s;
        while (std::chrono::steady_clock::now() < end) {
            const auto icons = tray.icons();
            if (!icons.empty() && tray.badge(built::SCREEN_GRAB, icons.front()) == state)
                return true;
            std::this_thread::sleep_for(200ms);
        }
        return false;
    };
    const auto keep = [&](const std::string& name, int width, int height, int zoom = 1) {
        tray.grab(built::SCREEN_GRAB, fs::u8path(built::SOURCE_DIR) / "build/screenshots" / name,
                  1280 - width, 0, width, height, zoom);
    };
    // A save but no device token yet: not synchronising.
    EXPECT_TRUE(shows("idle"));
    keep("windows-tray-idle.png", 60, 30, 4);

    // Paired through the window, it synchronises.
    std::this_thread::sleep_for(2s);
    const auto pages = wine_->opened_pages().size();
    send_keys(*display_, window, {"Tab", "Tab", "Tab", "Return"});  // « Connecter Discord »
    const std::string code = wait_for_pairing_code(*wine_, pages);
    ASSERT_FALSE(code.empty()) << "no pairing page opened";
    ASSERT_TRUE(reference->confirm(code));
    const auto end = std::chrono::steady_clock::now() + 60s;
    while (reference->upload_count() < 1 && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(200ms);
    }
    ASSERT_EQ(reference->upload_count(), 1u) << "nothing uploaded";
    EXPECT_TRUE(shows("syncing"));
    keep("windows-tray-syncing.png", 60, 30, 4);

    // Closed while synchronising (Alt+F4: the window's system menu), it goes on
    // behind its icon, which a click brings back.
    send_keys(*display_, window, {"alt+F4"});
    const auto hidden_by = std::chrono::steady_clock::now() + 30s;
    while (window_visible(*display_, "Korvalt Sync") &&
           std::chrono::steady_clock::now() < hidden_by) {
        std::this_thread::sleep_for(200ms);
    }
    EXPECT_FALSE(window_visible(*display_, "Korvalt Sync"));
    ASSERT_EQ(tray.icons().size(), 1u);
    std::this_thread::sleep_for(2s);
    keep("windows-tray-notice.png", 420, 160);  // what Wine makes of the notice
    auto icon = tray.icons().front();
    tray.click(icon.x + icon.width / 2, icon.y + icon.height / 2, 1);
    EXPECT_FALSE(wait_for_window(*display_, "Korvalt Sync", 30s).empty())
        << "a click on the icon did not show the window";

    // The menu, by the right button; its last item quits.
    // On a busy machine the menu may take a while: wait for it, then once more.
    const auto menu_open = [&] {
        const auto end = std::chrono::steady_clock::now() + 15s;
        while (std::chrono::steady_clock::now() < end) {
            if (!tray.other_windows("korvaltsync.exe", "Korvalt Sync").empty()) return true;
            std::this_thread::sleep_for(300ms);
        }
        return false;
    };
    EXPECT_TRUE(tray.other_windows("korvaltsync.exe", "Korvalt Sync").empty()) << "a menu before";
    icon = tray.icons().front();
    tray.click(icon.x + icon.width / 2, icon.y + icon.height / 2, 3);
    if (!menu_open()) tray.click(icon.x + icon.width / 2, icon.y + icon.height / 2, 3);
    EXPECT_TRUE(menu_open()) << "no menu";
    keep("windows-tray-menu.png", 320, 200);
    tray.key("Up");
    tray.key("Return");
    const auto ended = program->finish(60s);
    EXPECT_EQ(ended.status, 0) << ended.err;
    EXPECT_TRUE(tray.wait_for_icons(0, 30s)) << "the icon stayed after the program quit";

    // Hidden at logon with the service gone: its cycles fail, and the icon says so.
    reference.reset();
    auto hidden = wine_->start({installed.string(), "--background"}, display_);
    ASSERT_TRUE(tray.wait_for_icons(1, 60s)) << "no icon docked at a background start";
    EXPECT_FALSE(window_visible(*display_, "Korvalt Sync"));
    EXPECT_TRUE(shows("failed"));
    keep("windows-tray-failed.png", 60, 30, 4);
}

}  // namespace
}  // namespace korvalt::test
