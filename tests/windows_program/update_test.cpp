// The self-update of the Windows program with its real installer package under Wine:
// version 0.1.12 installed by Wine's msiexec, 0.1.13 published in the reference
// service, found, downloaded and staged (by the update client, or by the window
// after the user's yes), and installed by the updater copy through the real msiexec,
// which then starts the installed program.
//
// A signed build (scripts/test signs it with a throw-away authority, the folder that
// KORVALT_SIGNING_KIT names) publishes signed packages, and the authority is trusted
// in the prefix; the signed program then installs a package signed after a renewal of
// its certificate, and refuses packages of another publisher, and packages of its
// publisher that are not the release they are announced as.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "service/reference_service.hpp"
#include "sync/crypto.hpp"
#include "sync/json.hpp"
#include "tests/support/built_paths.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/test_ca.hpp"
#include "tests/support/wine.hpp"

namespace korvalt::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* VERSION = "0.1.12";
constexpr const char* NEWER = "0.1.13";

constexpr const char* NOT_FROM_PUBLISHER =
    "Le paquet de mise à jour n’est pas signé par l’éditeur de Korvalt Sync.";
constexpr const char* NOT_THE_ANNOUNCED_RELEASE =
    "Le paquet de mise à jour ne correspond pas à la version annoncée.";
// Another product of the same publisher: its own upgrade code.
constexpr const char* ANOTHER_PRODUCT = "3d0c2f71-5a8e-4b1c-9f62-7e4a1b0c9d55";

fs::path built_package() {
    return Wine::build() / ("Korvalt-Sync-" + std::string(VERSION) + "-Windows-x64.msi");
}

fs::path built_program() {
    return Wine::build() / "windows_app/KorvaltSync.exe";
}

// The folder of the authority that signed the build (scripts/signing-test-ca): the one
// KORVALT_SIGNING_KIT names, else scripts/test's (build/test-signing); nothing for an
// unsigned build. A signed build without its authority, or with another one, fails the
// test: its packages could not be signed as it expects.
std::optional<fs::path> signing_kit() {
    TempDir scratch;
    const bool signed_build =
        run_child({"osslsigncode", "extract-signature", "-in", built_program().string(), "-out",
                   (scratch / "signature").string()})
            .status == 0;
    if (!signed_build) return std::nullopt;
    const char* named = std::getenv("KORVALT_SIGNING_KIT");
    const fs::path kit = named != nullptr && *named != '\0'
                             ? fs::path(named)
                             : fs::u8path(built::SOURCE_DIR) / "build/test-signing";
    if (!fs::exists(kit / "authority.pem")) {
        throw std::runtime_error("the windows-desktop build is signed, and " + kit.string() +
                                 " holds no authority: KORVALT_SIGNING_KIT must name the "
                                 "folder of the one that signed it (scripts/test)");
    }
    const auto verified =
        run_child({"osslsigncode", "verify", "-CAfile", (kit / "authority.pem").string(), "-in",
                   built_program().string()});
    if (verified.status != 0) {
        throw std::runtime_error("the windows-desktop build is not signed by the authority in " +
                                 kit.string() + "\n" + verified.out);
    }
    return kit;
}

// `file` signed in place with the certificate `name` of the kit: "signing" (the
// build's), "renewed" (the build's publisher with a new key), "other" (another
// publisher of the same authority) or "plain" (the build's publisher, without the
// code-signing usage).
void sign(const fs::path& file, const fs::path& kit, const std::string& name) {
    const fs::path signed_file = file.string() + ".signed";
    const auto made =
        run_child({"osslsigncode", "sign", "-pkcs12", (kit / (name + ".pfx")).string(), "-readpass",
                   (kit / "password").string(), "-h", "sha256", "-n", "Korvalt Sync", "-in",
                   file.string(), "-out", signed_file.string()});
    if (made.status != 0) throw std::runtime_error("osslsigncode: " + made.out + made.err);
    fs::rename(signed_file, file);
}

// The package of another version, made the way the build makes its own (make-package
// over the files the build staged for it); signed with the kit's certificate `signer` when a kit
// is given; of another product when `upgrade_code` is given.
void make_package(const std::string& version, const fs::path& out,
                  const std::optional<fs::path>& kit = std::nullopt,
                  const std::string& signer = "signing",
                  const std::optional<std::string>& upgrade_code = std::nullopt) {
    const fs::path stage = Wine::build() / "packaging/windows";
    fs::path source = fs::u8path(built::SOURCE_DIR) / "packaging/windows/korvalt-sync.wxs";
    TempDir scratch;
    if (upgrade_code) {
        std::string text = read_file(source);
        const auto at = text.find("UpgradeCode=\"");
        if (at == std::string::npos)
            throw std::runtime_error("no UpgradeCode in " + source.string());
        text.replace(at + 13, text.find('"', at + 13) - (at + 13), *upgrade_code);
        source = scratch / "korvalt-sync.wxs";
        write_file(source, text);
    }
    const auto made =
        run_child({(fs::u8path(built::SOURCE_DIR) / "packaging/windows/make-package").string(),
                   version, stage.string(), out.string(), source.string()});
    if (made.status != 0) throw std::runtime_error("make-package: " + made.err);
    if (kit) sign(out, *kit, signer);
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
    if (fs::exists(wine.data_dir() / "logs" / "updater.log"))
        story += "updater.log:\n" + read_file(wine.data_dir() / "logs" / "updater.log");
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

// The package as built removes an older version inside the installation's transaction:
// a package that fails half-way then rolls back to the version the player had. (Wine's
// installer removes the older version at once and never rolls that back, so the
// rollback itself cannot be watched here; the package's sequence is what we ship.)
TEST(WindowsUpdate, TheBuiltPackageRemovesTheOlderVersionInsideItsTransaction) {
    KORVALT_NEEDS_WINDOWS_BUILD(built_package());
    const auto table =
        run_child({"msiinfo", "export", built_package().string(), "InstallExecuteSequence"});
    ASSERT_EQ(table.status, 0) << table.err;
    const auto sequence = [&](const std::string& action) {
        const auto at = table.out.find("\n" + action + "\t");
        if (at == std::string::npos) return -1;
        const auto line = table.out.substr(at + 1, table.out.find('\n', at + 1) - at - 1);
        return std::stoi(line.substr(line.rfind('\t') + 1));
    };
    const int remove = sequence("RemoveExistingProducts");
    ASSERT_GT(remove, 0) << table.out;
    EXPECT_GT(remove, sequence("InstallInitialize")) << table.out;
    EXPECT_LT(remove, sequence("InstallFiles")) << table.out;
    EXPECT_LT(remove, sequence("WriteRegistryValues")) << table.out;
}

TEST(WindowsUpdate, TheWindowOffersTheReleaseAndHandsOverAfterTheYes) {
    KORVALT_NEEDS_WINDOWS_BUILD(Wine::build() / "windows_app/KorvaltSync.exe");
    KORVALT_NEEDS_WINDOWS_BUILD(built_package());
    Wine wine;
    VirtualDisplay display;
    TempDir dir;
    const TestCa ca = make_test_ca(dir.path());
    const auto kit = signing_kit();
    if (kit) wine.trust_root(read_file(*kit / "authority.der"));
    const fs::path program = install_built_package(wine);
    ASSERT_TRUE(fs::exists(program));
    // The installed program trusts the test authority as its carried bundle.
    fs::copy_file(ca.ca_cert, program.parent_path() / "cacert.pem",
                  fs::copy_options::overwrite_existing);

    const fs::path releases = dir / "releases";
    fs::create_directories(releases);
    make_package(NEWER, releases / ("Korvalt-Sync-" + std::string(NEWER) + "-Windows-x64.msi"),
                 kit);
    const BuiltInOriginPort port;
    service::ReferenceService service(publishing(ca, releases, port.number()));

    auto running = wine.start({program.string()}, &display);
    const std::string window = wait_for_window(display, "Korvalt Sync");
    ASSERT_FALSE(window.empty()) << no_window_report(display, *running);
    std::this_thread::sleep_for(5s);  // the first check, 1.5 s after the window
    grab_window(display, window,
                fs::u8path(built::SOURCE_DIR) / "build/screenshots/windows-update-offered.png");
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

    // Each program its own journal in the accented profile: the window's check and
    // download, then the updater's steps.
    const std::string desktop = read_file(wine.data_dir() / "logs" / "KorvaltSync.log");
    for (const char* said : {" info mise à jour: recherche : 0.1.13 publiée",
                             " info mise à jour: prête à installer depuis",
                             " info arrêt: remplacé par la mise à jour"})
        EXPECT_NE(desktop.find(said), std::string::npos) << said << "\n" << desktop;
    const std::string updater = read_file(wine.data_dir() / "logs" / "updater.log");
    for (const char* said : {" info mise à jour: taille et empreinte SHA-256 du paquet vérifiées",
                             " info mise à jour: Windows Installer a fini avec le code 0",
                             " info mise à jour: installée : Korvalt Sync 0.1.13 est installé.",
                             " info mise à jour: démarrage du programme installé"})
        EXPECT_NE(updater.find(said), std::string::npos) << said << "\n" << updater;
}

TEST(WindowsUpdate, NewerPackageIsStagedAndInstalledByTheUpdaterCopyThroughMsiexec) {
    KORVALT_NEEDS_WINDOWS_BUILD(Wine::build() / "windows_app/KorvaltSync.exe");
    KORVALT_NEEDS_WINDOWS_BUILD(built_package());
    Wine wine;
    VirtualDisplay display;
    TempDir dir;
    const TestCa ca = make_test_ca(dir.path());
    const auto kit = signing_kit();
    if (kit) wine.trust_root(read_file(*kit / "authority.der"));

    // The packaged program as a player has it.
    const fs::path program = install_built_package(wine);
    ASSERT_TRUE(fs::exists(program));
    EXPECT_TRUE(fs::exists(program.parent_path() / "assets/shield.png"));
    EXPECT_TRUE(fs::exists(program.parent_path() / "cacert.pem"));
    EXPECT_TRUE(fs::exists(wine.startup_folder().parent_path() / "Korvalt Sync.lnk"));
    EXPECT_EQ(registry_version(wine), VERSION);
    EXPECT_EQ(installed_products(wine), 1);
    // Marks the installed file, so that its replacement shows. A day ahead rather than
    // in the past: Wine checks a signature's chain at the file's last-write time (Windows
    // at the present or the timestamp's time), and the test authority is only days old.
    fs::last_write_time(program, fs::file_time_type::clock::now() + std::chrono::hours(24));
    const auto planted = fs::last_write_time(program);

    // The newer release, published; signed after a renewal of the publisher's
    // certificate (a new key, the same subject): the program signed before accepts it.
    const fs::path releases = dir / "releases";
    fs::create_directories(releases);
    make_package(NEWER, releases / ("Korvalt-Sync-" + std::string(NEWER) + "-Windows-x64.msi"), kit,
                 "renewed");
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

// The signed 0.1.12 refuses a 0.1.13 that is unsigned, signed by another publisher of
// the same trusted authority, signed with its publisher's name by an authority the
// prefix does not trust, or by a certificate of its publisher's name without the
// code-signing usage; and, signed by its own publisher, an older package announced as
// 0.1.13 and another product's 0.1.13. Each at the download (the signed update client,
// which stages nothing) and in updater mode (the installed program's copy, over a
// staging folder made by hand, as a site that slipped past the download check would
// leave it).
TEST(WindowsUpdate, ASignedProgramRefusesPackagesOfAnotherPublisher) {
    KORVALT_NEEDS_WINDOWS_BUILD(built_program());
    KORVALT_NEEDS_WINDOWS_BUILD(built_package());
    const auto kit = signing_kit();
    if (!kit) {
        if (std::getenv("KORVALT_REQUIRE_SIGNED_BUILD"))
            FAIL() << "the windows-desktop build is not signed";
        GTEST_SKIP() << "the windows-desktop build is not signed (scripts/test signs it)";
    }
    Wine wine;
    VirtualDisplay display;
    TempDir dir;
    const TestCa ca = make_test_ca(dir.path());
    wine.trust_root(read_file(*kit / "authority.der"));
    const fs::path program = install_built_package(wine);
    ASSERT_TRUE(fs::exists(program));

    const fs::path client = dir / "client" / "korvalt-update-client.exe";
    fs::create_directories(client.parent_path());
    fs::copy_file(Wine::build() / "updates/korvalt-update-client.exe", client);
    fs::copy_file(ca.ca_cert, client.parent_path() / "cacert.pem");
    const std::string package_name = "Korvalt-Sync-" + std::string(NEWER) + "-Windows-x64.msi";
    const fs::path updates = wine.data_dir() / "updates";

    // Our publisher's name from an authority that the prefix does not trust.
    const fs::path untrusted = dir / "untrusted";
    const auto made =
        run_child({(fs::u8path(built::SOURCE_DIR) / "scripts/signing-test-ca").string(),
                   untrusted.string(), "Korvalt Test Signing Authority"});
    ASSERT_EQ(made.status, 0) << made.err;

    const struct {
        const char* what;
        std::optional<fs::path> kit;  // none: unsigned
        std::string signer;
        std::string version;                 // of the package, published as NEWER
        std::optional<std::string> product;  // another upgrade code
        const char* message;
    } packages[] = {
        {"unsigned", std::nullopt, "", NEWER, std::nullopt, NOT_FROM_PUBLISHER},
        {"another publisher", kit, "other", NEWER, std::nullopt, NOT_FROM_PUBLISHER},
        {"untrusted authority", untrusted, "signing", NEWER, std::nullopt, NOT_FROM_PUBLISHER},
        {"no code-signing usage", kit, "plain", NEWER, std::nullopt, NOT_FROM_PUBLISHER},
        {"older package", kit, "signing", VERSION, std::nullopt, NOT_THE_ANNOUNCED_RELEASE},
        {"another product", kit, "signing", NEWER, ANOTHER_PRODUCT, NOT_THE_ANNOUNCED_RELEASE},
    };
    for (const auto& package : packages) {
        SCOPED_TRACE(package.what);
        const fs::path releases = dir / package.what;
        fs::create_directories(releases);
        make_package(package.version, releases / package_name, package.kit, package.signer,
                     package.product);
        service::ReferenceService service(publishing(ca, releases));
        const auto staged = wine.run({client.string(), "--server", service.origin(), "--program",
                                      Wine::windows_path(program), "--no-launch"},
                                     120s, &display);
        EXPECT_EQ(staged.status, 1) << staged.out << staged.err;
        EXPECT_NE(staged.err.find(package.message), std::string::npos) << staged.err;
        // Refused like a wrong digest: no staging folder is left.
        std::error_code error;
        EXPECT_TRUE(fs::is_empty(updates, error)) << updater_story(wine);

        // Updater mode refuses it as well. The installed program is moved aside for the
        // run, so that nothing reads the result file before the test does.
        const fs::path staging = updates / "release-byhand00";
        fs::create_directories(staging);
        fs::copy_file(releases / package_name, staging / package_name);
        Json release = Json::object();
        release["version"] = NEWER;
        release["path"] = "/downloads/" + package_name;
        release["sha256"] = sha256_hex(read_file(staging / package_name));
        release["size"] = fs::file_size(staging / package_name);
        write_file(staging / "release.json", release.dump());
        fs::copy_file(program, staging / "KorvaltUpdater.exe");
        const fs::path aside = program.parent_path() / "KorvaltSync.aside";
        fs::rename(program, aside);
        const auto applied = wine.run({(staging / "KorvaltUpdater.exe").string(), "--apply-update",
                                       Wine::windows_path(staging), "1", "1"},
                                      180s, &display);
        fs::rename(aside, program);
        const fs::path result = wine.data_dir() / "update-result.json";
        ASSERT_TRUE(fs::exists(result)) << applied.out << applied.err << updater_story(wine);
        EXPECT_EQ(decode_json(read_file(result)).at("message").get<std::string>(), package.message);
        EXPECT_FALSE(fs::exists(staging / "update.log")) << "the installer ran";
        EXPECT_EQ(registry_version(wine), VERSION);
        fs::remove(result);
        fs::remove_all(staging);
    }
}

// The lines of the table `table` of `package`, as msiinfo (msitools) exports it, its
// three header lines left out.
std::vector<std::vector<std::string>> table_rows(const fs::path& package,
                                                 const std::string& table) {
    const auto exported = run_child({"msiinfo", "export", package.string(), table});
    if (exported.status != 0) throw std::runtime_error("msiinfo: " + exported.err);
    std::vector<std::vector<std::string>> rows;
    std::istringstream lines(exported.out);
    std::string line;
    for (int skipped = 0; std::getline(lines, line);) {
        if (skipped++ < 3) continue;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::vector<std::string> fields(1);
        for (const char c : line) {
            if (c == '\t') {
                fields.emplace_back();
            } else {
                fields.back() += c;
            }
        }
        rows.push_back(fields);
    }
    return rows;
}

// A player may run an older installer by hand: the built package refuses to replace a
// newer version by itself. Its tables carry the downgrade condition (an Upgrade row
// that only detects versions from its own up, a launch condition on it, the detection
// before the conditions), and Wine's msiexec, with 0.1.13 installed, refuses it.
TEST(WindowsUpdate, TheBuiltPackageRefusesADowngradeByItself) {
    KORVALT_NEEDS_WINDOWS_BUILD(built_package());
    bool detects_newer = false;
    for (const auto& row : table_rows(built_package(), "Upgrade")) {
        // UpgradeCode, VersionMin, VersionMax, Language, Attributes, Remove, ActionProperty
        ASSERT_EQ(row.size(), 7u);
        if (row[6] != "WIX_DOWNGRADE_DETECTED") continue;
        detects_newer = row[1] == VERSION && row[2].empty() && (std::stoi(row[4]) & 2) != 0;
    }
    EXPECT_TRUE(detects_newer) << "no Upgrade row that detects a newer version";
    bool refused = false;
    for (const auto& row : table_rows(built_package(), "LaunchCondition")) {
        ASSERT_EQ(row.size(), 2u);
        refused =
            refused || (row[0] == "NOT WIX_DOWNGRADE_DETECTED" &&
                        row[1] == "Une version plus récente de Korvalt Sync est déjà installée.");
    }
    EXPECT_TRUE(refused) << "no launch condition on the downgrade";
    int find = 0, conditions = 0;
    for (const auto& row : table_rows(built_package(), "InstallExecuteSequence")) {
        ASSERT_EQ(row.size(), 3u);
        if (row[0] == "FindRelatedProducts") find = std::stoi(row[2]);
        if (row[0] == "LaunchConditions") conditions = std::stoi(row[2]);
    }
    EXPECT_GT(find, 0);
    EXPECT_LT(find, conditions) << "the conditions are tested before the detection";

    Wine wine;
    TempDir dir;
    const fs::path newer = dir / ("Korvalt-Sync-" + std::string(NEWER) + "-Windows-x64.msi");
    make_package(NEWER, newer);
    const auto installed = wine.run({"msiexec", "/i", Wine::windows_path(newer), "/qn"});
    ASSERT_EQ(installed.status, 0) << installed.err;
    ASSERT_EQ(registry_version(wine), NEWER);
    const auto older = wine.run({"msiexec", "/i", Wine::windows_path(built_package()), "/qn"});
    EXPECT_NE(older.status, 0) << "the older package installed";
    EXPECT_EQ(registry_version(wine), NEWER);
    EXPECT_EQ(installed_products(wine), 1);
}

// The logon shortcut that the program's option writes into the Startup folder goes with
// an uninstall, which would otherwise leave Windows starting a missing program at every
// logon, and stays when an upgrade removes the older version (the player's choice).
// Windows' installer removes the older version with UPGRADINGPRODUCTCODE set; Wine's
// does not set it, so that removal is made here as Windows makes it.
TEST(WindowsUpdate, AnUninstallRemovesTheLogonShortcutAndAnUpgradeKeepsIt) {
    KORVALT_NEEDS_WINDOWS_BUILD(built_package());
    Wine wine;
    const std::string package = Wine::windows_path(built_package());
    install_built_package(wine);
    const fs::path shortcut = wine.startup_folder() / "Korvalt Sync.lnk";
    fs::create_directories(shortcut.parent_path());
    write_file(shortcut, "raccourci");
    write_file(wine.startup_folder() / "Autre programme.lnk", "raccourci");

    const auto upgraded = wine.run({"msiexec", "/x", package, "/qn",
                                    "UPGRADINGPRODUCTCODE={2B1D5F3A-7C44-4E8B-9A06-3F5E1C2D7B80}"});
    ASSERT_EQ(upgraded.status, 0) << upgraded.err;
    ASSERT_EQ(installed_products(wine), 0);
    EXPECT_TRUE(fs::exists(shortcut)) << "the upgrade's removal took it";

    install_built_package(wine);
    const auto removed = wine.run({"msiexec", "/x", package, "/qn"});
    ASSERT_EQ(removed.status, 0) << removed.err;
    EXPECT_EQ(installed_products(wine), 0);
    EXPECT_FALSE(fs::exists(shortcut)) << "the uninstall left it";
    EXPECT_TRUE(fs::exists(wine.startup_folder() / "Autre programme.lnk"));
}

// The window of a signed 0.1.12 offers an unsigned 0.1.13 (the release check knows
// nothing of signatures), downloads it after the yes, refuses it and stays: the update
// line gives the reason (build/screenshots/windows-update-refused.png).
TEST(WindowsUpdate, TheWindowOfASignedProgramRefusesAnUnsignedPackage) {
    KORVALT_NEEDS_WINDOWS_BUILD(built_program());
    KORVALT_NEEDS_WINDOWS_BUILD(built_package());
    const auto kit = signing_kit();
    if (!kit) {
        if (std::getenv("KORVALT_REQUIRE_SIGNED_BUILD"))
            FAIL() << "the windows-desktop build is not signed";
        GTEST_SKIP() << "the windows-desktop build is not signed (scripts/test signs it)";
    }
    Wine wine;
    VirtualDisplay display;
    TempDir dir;
    const TestCa ca = make_test_ca(dir.path());
    wine.trust_root(read_file(*kit / "authority.der"));
    const fs::path program = install_built_package(wine);
    ASSERT_TRUE(fs::exists(program));
    fs::copy_file(ca.ca_cert, program.parent_path() / "cacert.pem",
                  fs::copy_options::overwrite_existing);
    const fs::path releases = dir / "releases";
    fs::create_directories(releases);
    make_package(NEWER, releases / ("Korvalt-Sync-" + std::string(NEWER) + "-Windows-x64.msi"));
    const BuiltInOriginPort port;
    service::ReferenceService service(publishing(ca, releases, port.number()));

    auto running = wine.start({program.string()}, &display);
    const std::string window = wait_for_window(display, "Korvalt Sync");
    ASSERT_FALSE(window.empty()) << no_window_report(display, *running);
    std::this_thread::sleep_for(5s);  // the first check, 1.5 s after the window
    // As above: « Mettre à jour vers 0.1.13 », then « Oui ».
    send_keys(display, window, {"Tab", "Tab", "Tab", "Tab", "Tab", "Tab", "Tab", "Tab", "Return"});
    const std::string question = wait_for_window(display, "Mettre à jour Korvalt Sync", 30s);
    ASSERT_FALSE(question.empty()) << "no question: the release was not offered";
    std::this_thread::sleep_for(1s);
    send_keys(display, question, {"Return"});

    // Downloaded into a staging folder, refused, and the folder removed.
    const fs::path updates = wine.data_dir() / "updates";
    const auto end = std::chrono::steady_clock::now() + 90s;
    std::error_code error;
    bool staged = false;
    while (std::chrono::steady_clock::now() < end) {
        const bool empty = fs::is_empty(updates, error) && !error;
        if (!empty && fs::is_directory(updates, error)) staged = true;
        if (staged && empty) break;
        std::this_thread::sleep_for(20ms);
    }
    ASSERT_TRUE(staged) << "nothing was downloaded";
    EXPECT_TRUE(fs::is_empty(updates, error)) << updater_story(wine);
    std::this_thread::sleep_for(2s);
    EXPECT_TRUE(window_visible(display, "Korvalt Sync")) << "the program handed over";
    grab_window(display, window,
                fs::u8path(built::SOURCE_DIR) / "build/screenshots/windows-update-refused.png");
    EXPECT_TRUE(fs::is_empty(updates, error)) << updater_story(wine);
    EXPECT_EQ(registry_version(wine), VERSION);
    EXPECT_FALSE(fs::exists(wine.data_dir() / "update-result.json"));
}

}  // namespace
}  // namespace korvalt::test
