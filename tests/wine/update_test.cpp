// The self-update of the Windows program with its real installer package under Wine:
// version 0.1.12 installed by Wine's msiexec, 0.1.13 published in the reference
// service, found, downloaded and staged (by the update client, or by the window
// after the user's yes), and installed by the updater copy through the real msiexec,
// which then starts the installed program.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>

#include "service/reference_service.hpp"
#include "sync/json.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/test_ca.hpp"
#include "tests/support/wine.hpp"

namespace korvalt::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* VERSION = "0.1.12";
constexpr const char* NEWER = "0.1.13";

fs::path built_package() {
    return Wine::build() / ("Korvalt-Sync-" + std::string(VERSION) + "-Windows-x64.msi");
}

// The package of another version, made the way the build makes its own: wixl over the
// files the build staged for it.
void make_package(const std::string& version, const fs::path& out) {
    const fs::path stage = Wine::build() / "packaging/windows";
    const auto made = run_child(
        {"sh", "-c",
         "cd \"$0\" && wixl -a x64 -D Version=\"$1\" -D ProgramDir=msi-stage "
         "-D Icon=msi-stage/korvalt.ico -o \"$2\" \"$3\"",
         stage.string(), version, out.string(),
         (fs::u8path(KORVALT_SOURCE_DIR) / "packaging/windows/korvalt-sync.wxs").string()});
    if (made.status != 0) throw std::runtime_error("wixl: " + made.err);
}

std::string registry_version(const Wine& wine) {
    const auto query =
        wine.run({"reg", "query", "HKCU\\Software\\Korvalt\\Korvalt Sync", "/v", "Version"});
    const auto at = query.out.find("REG_SZ");
    if (at == std::string::npos) return {};
    std::string value = query.out.substr(at + 6);
    const auto first = value.find_first_not_of(" \t");
    const auto last = value.find_last_not_of(" \t\r\n");
    return first == std::string::npos ? std::string() : value.substr(first, last - first + 1);
}

// Products registered under the name "Korvalt Sync".
int installed_products(const Wine& wine) {
    const auto query =
        wine.run({"reg", "query", "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall",
                  "/s", "/v", "DisplayName"});
    int count = 0;
    for (std::size_t at = 0; (at = query.out.find("Korvalt Sync", at)) != std::string::npos; ++at) {
        ++count;
    }
    return count;
}

// The origin built into the windows-desktop build.
constexpr int PROGRAM_PORT = 8766;

// The reference service over HTTPS as "localhost", publishing the releases of `releases`.
service::ServiceOptions publishing(const TestCa& ca, const fs::path& releases, int port = 0) {
    service::ServiceOptions options;
    options.port = port;
    options.host_name = "localhost";
    options.cert_file = ca.localhost_cert;
    options.key_file = ca.server_key;
    options.releases_dir = releases;
    return options;
}

// What updater mode left in the staging folders and which Windows processes run: the
// story of an update that did not finish.
std::string updater_story(const Wine& wine) {
    std::string story;
    const fs::path updates = wine.data_dir() / "updates";
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(updates, error)) {
        story += entry.path().filename().string() + ":";
        for (const auto& file : fs::directory_iterator(entry.path(), error))
            story += " " + file.path().filename().string();
        story += "\n";
        if (fs::exists(entry.path() / "update.log"))
            story += read_file(entry.path() / "update.log");
    }
    story += wine.run({"cmd", "/c", "tasklist"}).out;
    return story;
}

// Waits until the registry names `version`, or the deadline passes.
bool wait_for_version(const Wine& wine, const std::string& version, std::chrono::seconds deadline) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (std::chrono::steady_clock::now() < end) {
        if (registry_version(wine) == version) return true;
        std::this_thread::sleep_for(2s);
    }
    return false;
}

// Installs the built 0.1.12 package with Wine's msiexec; returns the installed program.
fs::path install_built_package(const Wine& wine) {
    const auto installed_now =
        wine.run({"msiexec", "/i", Wine::windows_path(built_package()), "/qn"});
    EXPECT_EQ(installed_now.status, 0) << installed_now.err;
    return wine.local_app_data() / "Programs/Korvalt Sync/KorvaltSync.exe";
}

TEST(WindowsUpdate, TheWindowOffersTheReleaseAndHandsOverAfterTheYes) {
    KORVALT_NEEDS_WINDOWS_BUILD(Wine::build() / "windows_app/KorvaltSync.exe");
    KORVALT_NEEDS_WINDOWS_BUILD(built_package());
    Wine wine;
    VirtualDisplay display;
    TempDir dir;
    const TestCa ca = make_test_ca(dir.path());
    const fs::path program = install_built_package(wine);
    ASSERT_TRUE(fs::exists(program));
    // The installed program trusts the test authority as its carried bundle.
    fs::copy_file(ca.ca_cert, program.parent_path() / "cacert.pem",
                  fs::copy_options::overwrite_existing);

    const fs::path releases = dir / "releases";
    fs::create_directories(releases);
    make_package(NEWER, releases / ("Korvalt-Sync-" + std::string(NEWER) + "-Windows-x64.msi"));
    service::ReferenceService service(publishing(ca, releases, PROGRAM_PORT));

    auto running = wine.start({program.string()}, &display);
    const std::string window = wait_for_window(display, "Korvalt Sync");
    ASSERT_FALSE(window.empty()) << "no window";
    std::this_thread::sleep_for(5s);  // the first check, 1.5 s after the window
    grab_window(display, window,
                fs::u8path(KORVALT_SOURCE_DIR) / "build/screenshots/windows-update-offered.png");
    // The read-out, the logon box, « Connecter Discord », « Choisir WoW… », « Classé »,
    // « Guide », « Quitter », then « Mettre à jour vers 0.1.13 ».
    send_keys(display, window, {"Tab", "Tab", "Tab", "Tab", "Tab", "Tab", "Tab", "Tab", "Return"});
    const std::string question = wait_for_window(display, "Mettre à jour Korvalt Sync", 30s);
    ASSERT_FALSE(question.empty()) << "no question: the release was not offered";
    std::this_thread::sleep_for(1s);
    send_keys(display, question, {"Return"});  // « Oui », the default button

    // Staged, handed over, quit; then updater mode installs through msiexec and starts
    // the installed program, which shows the result and so consumes its file.
    ASSERT_TRUE(wait_for_version(wine, NEWER, 180s)) << "not installed\n" << updater_story(wine);
    EXPECT_EQ(installed_products(wine), 1);
    EXPECT_FALSE(wait_for_window(display, "Korvalt Sync", 60s).empty())
        << "the installed program did not start";
    const fs::path result = wine.data_dir() / "update-result.json";
    const auto end = std::chrono::steady_clock::now() + 60s;
    while (fs::exists(result) && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(200ms);
    EXPECT_FALSE(fs::exists(result)) << "the installed program did not read the result";
}

TEST(WindowsUpdate, NewerPackageIsStagedAndInstalledByTheUpdaterCopyThroughMsiexec) {
    KORVALT_NEEDS_WINDOWS_BUILD(Wine::build() / "windows_app/KorvaltSync.exe");
    KORVALT_NEEDS_WINDOWS_BUILD(built_package());
    Wine wine;
    VirtualDisplay display;
    TempDir dir;
    const TestCa ca = make_test_ca(dir.path());

    // The packaged program as a player has it.
    const fs::path program = install_built_package(wine);
    ASSERT_TRUE(fs::exists(program));
    EXPECT_TRUE(fs::exists(program.parent_path() / "assets/shield.png"));
    EXPECT_TRUE(fs::exists(program.parent_path() / "cacert.pem"));
    EXPECT_TRUE(fs::exists(wine.startup_folder().parent_path() / "Korvalt Sync.lnk"));
    EXPECT_EQ(registry_version(wine), VERSION);
    EXPECT_EQ(installed_products(wine), 1);
    // Marks the installed file, so that its replacement shows.
    fs::last_write_time(program, fs::file_time_type::clock::now() - std::chrono::hours(24 * 400));
    const auto planted = fs::last_write_time(program);

    // The newer release, published.
    const fs::path releases = dir / "releases";
    fs::create_directories(releases);
    make_package(NEWER, releases / ("Korvalt-Sync-" + std::string(NEWER) + "-Windows-x64.msi"));
    service::ReferenceService service(publishing(ca, releases));

    // The update client trusts the test authority, carried as its bundle.
    const fs::path client = dir / "client" / "korvalt-update-client.exe";
    fs::create_directories(client.parent_path());
    fs::copy_file(Wine::build() / "updates/korvalt-update-client.exe", client);
    fs::copy_file(ca.ca_cert, client.parent_path() / "cacert.pem");
    const auto staged = wine.run(
        {client.string(), "--server", service.origin(), "--program", Wine::windows_path(program)},
        120s, &display);
    ASSERT_EQ(staged.status, 0) << staged.out << staged.err;
    EXPECT_NE(staged.out.find("Version 0.1.13 disponible."), std::string::npos) << staged.out;
    EXPECT_NE(staged.out.find("Programme de mise à jour lancé."), std::string::npos) << staged.out;

    // Updater mode waits for the client, runs msiexec, writes the result and starts the
    // installed program, whose window shows it (and so consumes the result file).
    ASSERT_TRUE(wait_for_version(wine, NEWER, 180s)) << "not installed\n" << updater_story(wine);
    EXPECT_EQ(installed_products(wine), 1);  // the older one was replaced, not kept beside
    EXPECT_FALSE(wait_for_window(display, "Korvalt Sync", 60s).empty())
        << "the installed program did not start";
    EXPECT_NE(fs::last_write_time(program), planted);
    const fs::path result = wine.data_dir() / "update-result.json";
    const auto end = std::chrono::steady_clock::now() + 60s;
    while (fs::exists(result) && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(200ms);
    EXPECT_FALSE(fs::exists(result)) << "the installed program did not read the result";
}

}  // namespace
}  // namespace korvalt::test
