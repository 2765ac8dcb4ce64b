// Updater mode on Windows, up to and after the installer run: the staging folder test
// as Windows compares names, the package's own tables read through the installer's
// database, the Windows Installer's command line as a stand-in msiexec.exe receives
// it, its exit codes, the logon shortcut and the result file.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/errors.hpp"
#include "platform/program.hpp"
#include "platform/startup.hpp"
#include "platform/windows.hpp"
// After windows.h: the shell's link object.
#include <objbase.h>
#include <shlobj.h>
#include <shobjidl.h>

#include "sync/crypto.hpp"
#include "sync/json.hpp"
#include "sync/paths.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/windows_cross_build/link.hpp"
#include "tests/windows_cross_build/probe.hpp"
#include "tests/windows_cross_build/startup_value.hpp"
#include "updates/apply.hpp"

namespace korvalt::updates {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string PACKAGE = "Korvalt-Sync-0.1.13-Windows-x64.msi";
// No process has this id: updater mode takes it as already ended.
constexpr platform::ProcessId MISSING = 0x7FFFFFF0;

class WindowsUpdater : public testing::Test {
  protected:
    test::TempDir dir;
    // Blanks, accents and an apostrophe: the installer must get the paths whole.
    fs::path local = dir / L"Données locales d'Élodie";
    fs::path data = local / "Korvalt";
    fs::path staging = data / "updates" / "release-abc_1234";
    fs::path installer = dir / "Windows" / "System32" / "msiexec.exe";
    fs::path installed = local / "Programs" / "Korvalt Sync" / "KorvaltSync.exe";
    fs::path startup = dir / "Startup" / "Korvalt Sync.lnk";
    test::ScopedEnv local_env{"LOCALAPPDATA", platform::narrow(local.wstring()).c_str()};
    test::ScopedEnv root_env{"SystemRoot", platform::narrow((dir / "Windows").wstring()).c_str()};
    ApplyOptions options;

    void SetUp() override {
        options.data_dir = data;
        // A real package, which the installer's database reads as the announced 0.1.13
        // of its product (small-package.wxs, made beside this test).
        const std::string package = test::slurp(platform::program_dir() / "small-package.msi");
        options.package.upgrade_code = "3d0c2f71-5a8e-4b1c-9f62-7e4a1b0c9d55";
        Json release = Json::object();
        release["version"] = "0.1.13";
        release["path"] = "/downloads/" + PACKAGE;
        release["sha256"] = sha256_hex(package);
        release["size"] = package.size();
        test::write_file(staging / PACKAGE, package);
        test::write_file(staging / "release.json", release.dump());
        for (const auto& exe : {installer, installed}) {
            fs::create_directories(exe.parent_path());
            fs::copy_file(test::probe_exe(), exe);
        }
    }

    void apply(const fs::path& folder, std::optional<fs::path> shortcut = std::nullopt) {
        const std::vector<platform::ProcessTag> processes{{MISSING, std::nullopt},
                                                          {MISSING, std::nullopt}};
        apply_update(folder, processes, shortcut, options);
    }

    // What the installer stand-in received, or null when it did not run.
    nlohmann::json installer_args() const {
        const auto report = installer.parent_path() / "msiexec-report.json";
        if (!fs::exists(report)) return nullptr;
        return nlohmann::json::parse(test::slurp(report)).at("args");
    }

    // The result file's message, read the way the next start reads it.
    std::string result() const { return previous_update(data / UPDATE_RESULT_NAME); }

    bool program_started() const {
        const auto report = test::probe_report(installed);
        return report.is_object() && report.at("args").empty();
    }
};

TEST_F(WindowsUpdater, TheInstallerGetsItsCommandLineWhole) {
    apply(staging);
    const std::vector<std::string> expected{
        "/i",   path_text(staging / PACKAGE),     "/passive", "/norestart", "REINSTALLMODE=amus",
        "/log", path_text(staging / "update.log")};
    EXPECT_EQ(installer_args(), nlohmann::json(expected));
    EXPECT_EQ(result(), "Korvalt Sync 0.1.13 est installé.");
    EXPECT_FALSE(fs::exists(data / UPDATE_RESULT_NAME));  // shown once
    EXPECT_TRUE(program_started());
}

// The package is held from its verification until the installer has ended: while the
// installer runs nobody can open it for writing, yet the installer reads it; the
// installed program, started once the hold is over, can.
TEST_F(WindowsUpdater, ThePackageCannotChangeWhileTheInstallerRuns) {
    const auto package = staging / PACKAGE;
    test::ScopedEnv try_open("PROBE_TRY_OPEN", platform::narrow(package.wstring()).c_str());
    apply(staging);
    ASSERT_EQ(result(), "Korvalt Sync 0.1.13 est installé.");
    const auto during = nlohmann::json::parse(
        test::slurp(installer.parent_path() / "msiexec-report.json"), nullptr, false);
    ASSERT_TRUE(during.is_object());
    EXPECT_EQ(during.at("write_error"), ERROR_SHARING_VIOLATION);
    EXPECT_EQ(during.at("read_error"), 0);
    const auto after = test::probe_report(installed);
    ASSERT_TRUE(after.is_object());
    EXPECT_EQ(after.at("write_error"), 0);
    EXPECT_EQ(after.at("read_error"), 0);
}

TEST_F(WindowsUpdater, InstallerExitCodes) {
    const struct {
        const char* code;
        const char* message;
    } cases[] = {
        {"3010", "Korvalt Sync 0.1.13 est installé. Windows demande un redémarrage pour terminer."},
        {"1603", "Windows n’a pas terminé la mise à jour (code 1603). Réessayez."},
        {"1618", "Windows n’a pas terminé la mise à jour (code 1618). Réessayez."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        test::ScopedEnv exit_code("PROBE_EXIT", c.code);
        apply(staging);
        EXPECT_EQ(result(), c.message);
        EXPECT_TRUE(program_started());
        fs::remove(installed.parent_path() / "KorvaltSync-report.json");
    }
}

TEST_F(WindowsUpdater, TheStagingFolderIsComparedWithoutRegardToCase) {
    const auto upper =
        dir / L"DONNÉES LOCALES D'ÉLODIE" / "KORVALT" / "Updates" / "RELEASE-abc_1234";
    apply(upper);
    EXPECT_TRUE(installer_args().is_array());
    EXPECT_EQ(result(), "Korvalt Sync 0.1.13 est installé.");

    // Elsewhere, or not a release folder: refused before anything runs.
    fs::create_directories(data / "updates" / "autre-abc");
    fs::create_directories(data / "release-abc");
    for (const auto& wrong : {data / "updates" / "autre-abc", data / "release-abc",
                              staging / ".." / ".." / "release-abc"}) {
        SCOPED_TRACE(path_text(wrong));
        fs::remove(installer.parent_path() / "msiexec-report.json");
        try {
            apply(wrong);
            ADD_FAILURE() << "accepted";
        } catch (const ValueError& error) {
            EXPECT_STREQ(error.what(), "Dossier de mise à jour invalide.");
        }
        EXPECT_TRUE(installer_args().is_null());
    }
}

TEST_F(WindowsUpdater, LinksLeadWhereTheyLead) {
    // A link in the updates folder to a release folder elsewhere is not ours to install.
    const auto elsewhere = dir / "ailleurs" / "release-abc_1234";
    fs::create_directories(elsewhere.parent_path());
    fs::copy(staging, elsewhere);
    const test::FolderLink evade(elsewhere, data / "updates" / "release-evade");
    ASSERT_TRUE(evade.made());
    try {
        apply(data / "updates" / "release-evade");
        ADD_FAILURE() << "accepted";
    } catch (const ValueError& error) {
        EXPECT_STREQ(error.what(), "Dossier de mise à jour invalide.");
    }
    EXPECT_TRUE(installer_args().is_null());

    // The updates folder reached through a link is the updates folder all the same.
    const test::FolderLink updates(data / "updates", dir / "lien vers updates");
    ASSERT_TRUE(updates.made());
    apply(dir / "lien vers updates" / "release-abc_1234");
    EXPECT_TRUE(installer_args().is_array());
    EXPECT_EQ(result(), "Korvalt Sync 0.1.13 est installé.");
}

TEST_F(WindowsUpdater, AShortcutTheInstallationRemovedIsPutBack) {
    test::write_file(startup, "raccourci");
    test::ScopedEnv removal("PROBE_REMOVE", platform::narrow(startup.wstring()).c_str());
    apply(staging, startup);
    EXPECT_EQ(test::read_file(startup), "raccourci");
    EXPECT_EQ(result(), "Korvalt Sync 0.1.13 est installé.");
}

// The logon shortcut as the logon box writes it (a real shell link), removed by the
// installation: updater mode puts it back, and the shell reads the same target and
// argument from it.
TEST_F(WindowsUpdater, ARealLogonShortcutTheInstallationRemovedIsPutBack) {
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    const auto startup_folder = dir / L"Démarrage";
    ScopedStartupValue value(startup_folder.wstring().c_str());
    platform::create_startup_shortcut(installed);
    const auto link = platform::startup_shortcut();
    ASSERT_EQ(link, startup_folder / L"Korvalt Sync.lnk");
    const std::string written = test::read_file(link);

    test::ScopedEnv removal("PROBE_REMOVE", platform::narrow(link.wstring()).c_str());
    apply(staging, link);
    EXPECT_EQ(result(), "Korvalt Sync 0.1.13 est installé.");
    ASSERT_TRUE(fs::exists(link)) << "not put back";
    EXPECT_EQ(test::read_file(link), written);
    IShellLinkW* shell_link = nullptr;
    ASSERT_HRESULT_SUCCEEDED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER,
                                              IID_IShellLinkW,
                                              reinterpret_cast<void**>(&shell_link)));
    IPersistFile* file = nullptr;
    shell_link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file));
    ASSERT_HRESULT_SUCCEEDED(file->Load(link.c_str(), STGM_READ));
    wchar_t text[MAX_PATH * 2] = {};
    shell_link->GetPath(text, MAX_PATH * 2, nullptr, SLGP_RAWPATH);
    EXPECT_EQ(fs::path(text), installed);
    shell_link->GetArguments(text, MAX_PATH * 2);
    EXPECT_EQ(std::wstring(text), L"--background");
    file->Release();
    shell_link->Release();
    platform::remove_startup_shortcut();
    CoUninitialize();
}

// Staging folders of earlier updates pile up (a package is tens of megabytes): a
// successful update removes them and keeps the one it installed from; a failed one
// removes nothing. Other entries of the updates folder are not ours to remove.
TEST_F(WindowsUpdater, ASuccessfulUpdateRemovesEarlierStagingFolders) {
    const fs::path updates = staging.parent_path();
    const fs::path earlier[] = {updates / "release-old_0001", updates / "RELEASE-old_0002"};
    for (const auto& folder : earlier) test::write_file(folder / PACKAGE, "ancien paquet");
    test::write_file(updates / "notes" / "lisez-moi.txt", "à garder");
    {
        test::ScopedEnv failing("PROBE_EXIT", "1603");
        apply(staging);
    }
    EXPECT_EQ(result(), "Windows n’a pas terminé la mise à jour (code 1603). Réessayez.");
    for (const auto& folder : earlier) EXPECT_TRUE(fs::exists(folder)) << "removed after a failure";

    apply(staging);
    EXPECT_EQ(result(), "Korvalt Sync 0.1.13 est installé.");
    for (const auto& folder : earlier) EXPECT_FALSE(fs::exists(folder)) << folder;
    EXPECT_TRUE(fs::exists(staging / PACKAGE)) << "the folder it installed from goes too";
    EXPECT_TRUE(fs::exists(updates / "notes" / "lisez-moi.txt"));
}

// The old program's id is taken when updater mode starts: a process that exists then
// is the one waited for, however long the verification takes; with the start time
// that came with the id, a process that got the id before is told apart. (A reused id
// cannot be made to order here: another start time stands in for it.)
TEST(WatchedProcess, TheProcessOpenedIsTheOneWaitedFor) {
    test::TempDir dir;
    test::HeldProbe probe(dir / "pid", "Watched");
    ASSERT_NE(probe.pid(), 0);
    const auto start = platform::process_start_time(probe.pid());
    ASSERT_TRUE(start.has_value());
    EXPECT_EQ(platform::process_start_time(probe.pid()), start);
    EXPECT_NE(platform::current_process_tag().started, start);
    EXPECT_TRUE(platform::WatchedProcess(platform::ProcessTag{probe.pid(), *start + 1}).wait(0ms))
        << "another start time: not the process named";
    platform::WatchedProcess watch(probe.pid());
    platform::WatchedProcess tagged(platform::ProcessTag{probe.pid(), start});
    EXPECT_FALSE(watch.wait(200ms)) << "returned while the process runs";
    EXPECT_FALSE(tagged.wait(0ms)) << "returned while the process runs";
    probe.release();
    EXPECT_TRUE(watch.wait(30s));
    EXPECT_TRUE(tagged.wait(30s));
    EXPECT_TRUE(watch.wait(0ms)) << "ended stays ended";
    EXPECT_TRUE(platform::WatchedProcess(MISSING).wait(0ms));
    EXPECT_FALSE(platform::process_start_time(MISSING).has_value());
}

// A package whose tables name another version than "release.json" is not installed.
TEST_F(WindowsUpdater, APackageOfAnotherVersionIsNotInstalled) {
    Json release = decode_json(test::slurp(staging / "release.json"));
    release["version"] = "0.1.14";
    release["path"] = "/downloads/Korvalt-Sync-0.1.14-Windows-x64.msi";
    fs::rename(staging / PACKAGE, staging / "Korvalt-Sync-0.1.14-Windows-x64.msi");
    test::write_file(staging / "release.json", release.dump());
    apply(staging);
    EXPECT_EQ(result(), NOT_THE_ANNOUNCED_RELEASE);
    EXPECT_TRUE(installer_args().is_null()) << "the installer ran";
    EXPECT_TRUE(program_started());
}

TEST(WaitForExit, RunningEndedAndMissingProcesses) {
    test::TempDir dir;
    test::HeldProbe probe(dir / "pid", "ExitWait");
    const platform::ProcessId pid = probe.pid();
    ASSERT_NE(pid, 0);

    try {
        wait_for_exit(pid, 200ms);  // the production limit is two minutes
        ADD_FAILURE() << "returned while the process runs";
    } catch (const RuntimeError& error) {
        EXPECT_STREQ(error.what(),
                     "Korvalt Sync met trop de temps à se fermer. Relancez la mise à jour.");
    }
    probe.release();
    EXPECT_NO_THROW(wait_for_exit(pid, 30s));
    EXPECT_NO_THROW(wait_for_exit(pid, 0ms));      // ended
    EXPECT_NO_THROW(wait_for_exit(MISSING, 0ms));  // never was: error 87
}

}  // namespace
}  // namespace korvalt::updates
