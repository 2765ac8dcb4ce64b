// Updater mode with real files and real processes: stand-in installers and a stand-in
// installed program are shell scripts placed where SystemRoot and LOCALAPPDATA say.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "platform/errors.hpp"
#include "platform/process.hpp"
#include "sync/build_config.hpp"
#include "sync/crypto.hpp"
#include "sync/json.hpp"
#include "sync/paths.hpp"
#include "tests/platform/probe.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/updates/signing_kit.hpp"
#include "updates/apply.hpp"

namespace korvalt::updates {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::TempDir;

// This is the last component of the path that release() builds for its default version, and the
// name stage() gives the bytes in each folder, even when the package comes from a differently
// named .msi.
const std::string PACKAGE = "Korvalt-Sync-0.1.13-Windows-x64.msi";
const std::string INSTALLED = "Korvalt Sync 0.1.13 est installé.";
const std::string BAD_FOLDER = "Dossier de mise à jour invalide.";

// Replaces the whole mode with 0750. The execute bit is what lets the path be started as a
// program.
void write_script(const fs::path& path, const std::string& body) {
    test::write_file(path, "#!/bin/sh\n" + body);
    fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
}

// Single quotes let the shell take paths such as the one through "Local AppData" as one word. This
// holds only while the path itself contains no single quote.
std::string quoted(const fs::path& path) {
    return "'" + path.string() + "'";
}

// The id of a process that has ended and been collected.
platform::ProcessId ended_process() {
    // The id is read after finish(), so it no longer names this child. The system may later give
    // the same number to another process.
    test::Child child({"true"});
    child.finish();
    return child.pid();
}

// Gives each test its own small Windows layout under one temporary folder: an installer, an
// installed program and a staged release. Tests change `options`, `package` or the installer
// script, call apply(), then read what the run left behind: the result file, the installer's
// arguments and the program's start marker. Members are initialised in the order they are
// declared, and later paths and the two environment variables are built from earlier ones, so the
// order must stay.
class Updater : public testing::Test {
  protected:
    TempDir dir;
    fs::path local = dir / "Local AppData";
    fs::path system_root = dir / "Windows";
    fs::path data = local / "Korvalt";
    fs::path updates = data / "updates";
    fs::path staging = updates / "release-abc_1234";
    fs::path startup = dir / "Startup" / "Korvalt Sync.lnk";
    fs::path installer = system_root / "System32" / "msiexec.exe";
    // Doubles as the sign that the installer ran: installer_ran() only asks whether this file
    // exists. A test that runs several rounds and expects different answers has to remove it in
    // between.
    fs::path installer_args = dir / "installer-args";
    fs::path started = dir / "started";
    test::ScopedEnv local_env{"LOCALAPPDATA", local.c_str()};
    test::ScopedEnv root_env{"SystemRoot", system_root.c_str()};
    ApplyOptions options;
    std::string package;

    // The short exit wait keeps tests with a process that stays alive quick; those that need
    // longer set their own. The package comes to 248,890 bytes: 20,000 lines of 8 fixed characters
    // plus 88,890 digits.
    void SetUp() override {
        options.data_dir = data;
        options.exit_wait = 200ms;
        for (int i = 0; i < 20000; ++i) package += "paquet " + std::to_string(i) + "\n";
        stage(staging);
        installer_does("exit 0\n");
        // The script writes its argument count to a temporary name and then renames it. The shell
        // creates a redirected file before echo fills it, so writing straight to `started` could
        // let a reader find it empty.
        write_script(local / "Programs" / "Korvalt Sync" / "KorvaltSync.exe",
                     "echo $# > " + quoted(dir / "started.tmp") + " && mv " +
                         quoted(dir / "started.tmp") + " " + quoted(started) + "\n");
    }

    // Digest and size are computed from the current `package`, so a test that swaps the package
    // has to do so before calling this or stage(). The extra "notes" field shows that an unknown
    // key does not stop an update.
    Json release(const std::string& version = "0.1.13") const {
        Json value = Json::object();
        value["version"] = version;
        value["path"] = "/downloads/Korvalt-Sync-" + version + "-Windows-x64.msi";
        value["sha256"] = sha256_hex(package);
        value["size"] = package.size();
        value["notes"] = "ignorée";
        return value;
    }

    void stage(const fs::path& folder) const {
        test::write_file(folder / PACKAGE, package);
        test::write_file(folder / "release.json", release().dump(-1, ' ', true));
    }

    // The stand-in installer records its arguments, then runs `body`.
    void installer_does(const std::string& body) const {
        // The arguments are written one per line before `body` runs, so they are recorded even
        // when the body fails or hangs. The body can use them too: "$2" is the package and "$7"
        // the log path.
        write_script(installer, "printf '%s\\n' \"$@\" > " + quoted(installer_args) + "\n" + body);
    }

    // Without ids, two processes that have already ended stand for the old program, so there is
    // nothing to wait for. The tags carry no start time; a test that needs one calls
    // apply_update() itself.
    void apply(const fs::path& folder, std::vector<platform::ProcessId> ids = {},
               std::optional<fs::path> shortcut = std::nullopt) {
        if (ids.empty()) ids = {ended_process(), ended_process()};
        std::vector<platform::ProcessTag> processes;
        for (const auto id : ids) processes.push_back({id, std::nullopt});
        apply_update(folder, processes, shortcut, options);
    }

    // Gives nothing when no result was written. Otherwise it also checks the file's form, pure
    // ASCII with a single key, so each test that reads a result checks that as well.
    std::optional<std::string> result() const {
        const auto path = data / "update-result.json";
        if (!fs::exists(path)) return std::nullopt;
        const std::string text = test::read_file(path);
        // The loop variable has to be unsigned: where char is signed, the bytes of an unescaped
        // "é" would be negative and pass the comparison with 0x80.
        for (unsigned char c : text) EXPECT_LT(c, 0x80) << text;
        const Json value = decode_json(text);
        EXPECT_EQ(value.size(), 1u) << text;
        return value.at("message").get<std::string>();
    }

    bool installer_ran() const { return fs::exists(installer_args); }

    // Whether the installed program was started, without arguments.
    bool program_started() const {
        // The program runs as a process of its own and may not have written its marker yet when
        // apply() returns, hence the wait. "0\n" is the script's argument count.
        return test::wait_for_file(started) && test::read_file(started) == "0\n";
    }
};

TEST_F(Updater, InstallsWaitsAndStartsTheInstalledProgram) {
    // An older result is already there, so the check below also proves that the new one replaces
    // it.
    test::write_file(data / "update-result.json", R"({"message": "ancien"})");
    // "$7" is the path after /log in the argument list checked below, so this line plays the part
    // of the installer writing its journal.
    installer_does("echo journal > \"$7\"\nexit 0\n");
    // An old program still ending while the update starts.
    test::Child closing({"sleep", "0.3"});
    // The fixture's 200 ms would run out before the 300 ms sleep ends, and the update would be
    // refused.
    options.exit_wait = 30s;
    apply(staging, {closing.pid(), ended_process()});

    EXPECT_EQ(result(), INSTALLED);
    // Looks at the raw text, since result() decodes it and would hide how the "é" was stored.
    EXPECT_NE(test::read_file(data / "update-result.json").find("install\\u00e9"),
              std::string::npos);
    EXPECT_EQ(test::read_file(installer_args),
              "/i\n" + path_text(staging / PACKAGE) +
                  "\n/passive\n/norestart\nREINSTALLMODE=amus\n/log\n" +
                  path_text(staging / "update.log") + "\n");
    EXPECT_TRUE(program_started());
    // The staging folder stays, with the installer's log.
    EXPECT_EQ(test::read_file(staging / PACKAGE), package);
    EXPECT_TRUE(fs::exists(staging / "release.json"));
    EXPECT_EQ(test::read_file(staging / "update.log"), "journal\n");
}

// The package verified is held open by updater mode while the installer runs (on
// Windows that keeps it unchanged; tests/windows_cross_build shows it), and the installer does
// not inherit the hold: the stand-in looks at both processes' open files.
TEST_F(Updater, ThePackageIsHeldUntilTheInstallerEnds) {
    // The script compares the target of each open descriptor with "$2", the package path. $PPID is
    // the process that started the installer and $$ the installer's own shell, so "1 0" means held
    // by the parent and not passed on. This needs the installer to be a direct child of the
    // updater, and the package path to be free of links, because /proc shows resolved names.
    installer_does(R"sh(held=0; inherited=0
for fd in /proc/$PPID/fd/*; do [ "$(readlink "$fd")" = "$2" ] && held=1; done
for fd in /proc/$$/fd/*; do [ "$(readlink "$fd")" = "$2" ] && inherited=1; done
echo "$held $inherited" > )sh" +
                   quoted(dir / "holds") + "\nexit 0\n");
    apply(staging);
    EXPECT_EQ(result(), INSTALLED);
    EXPECT_EQ(test::read_file(dir / "holds"), "1 0\n");
}

TEST_F(Updater, InstallerExitCodes) {
    // 255 is the highest exit status a POSIX process can report.
    for (const int code : {1, 2, 255}) {
        SCOPED_TRACE(code);
        installer_does("exit " + std::to_string(code) + "\n");
        // A marker left by the previous round would make program_started() succeed at once.
        fs::remove(started);
        apply(staging);
        EXPECT_EQ(result(), "Windows n’a pas terminé la mise à jour (code " + std::to_string(code) +
                                "). Réessayez.");
        EXPECT_TRUE(program_started());
    }
}

// Calls the translation from code to message directly. Codes 0 and 3010 return a text; the others
// throw, and the code appears in the message.
TEST(InstallerResult, WindowsInstallerCodes) {
    // Codes above 255 cannot leave a POSIX process: the table covers them here.
    EXPECT_EQ(installer_result(0, "0.1.13"), "Korvalt Sync 0.1.13 est installé.");
    // The version is repeated as it was given: "0.01.13" keeps its extra zero.
    EXPECT_EQ(installer_result(3010, "0.01.13"),
              "Korvalt Sync 0.01.13 est installé. Windows demande un redémarrage pour terminer.");
    for (const int code : {1603, 1602, 1, -1}) {
        try {
            installer_result(code, "0.1.13");
            // Reached only if the call returned instead of throwing.
            ADD_FAILURE() << code;
        } catch (const RuntimeError& error) {
            EXPECT_EQ(error.what(), "Windows n’a pas terminé la mise à jour (code " +
                                        std::to_string(code) + "). Réessayez.");
        }
    }
}

TEST_F(Updater, AnInstallerThatNeverEndsIsEnded) {
    const auto pid_file = dir / "installer.pid";
    // exec turns the shell into the sleep under the same id, so the id in the file is that of the
    // process to be ended. Without it, ending the shell could leave the sleep running as a
    // separate child.
    installer_does("echo $$ > " + quoted(pid_file) + "\nexec sleep 60\n");
    options.installer_limit = 500ms;
    apply(staging);
    // The message quotes the full command, so the expected line is built with the same quoting
    // function and the same arguments.
    const std::string line = platform::command_line(
        installer, {"/i", path_text(staging / PACKAGE), "/passive", "/norestart",
                    "REINSTALLMODE=amus", "/log", path_text(staging / "update.log")});
    EXPECT_EQ(result(),
              "La commande " + line + " ne s’est pas terminée dans le délai de 500 millisecondes.");
    // The recorded process has to be over within 10 s, far sooner than its 60 s sleep would end by
    // itself.
    EXPECT_TRUE(platform::wait_for_process(std::stoll(test::read_file(pid_file)), 10s));
    EXPECT_TRUE(program_started());
    EXPECT_EQ(INSTALLER_LIMIT, 600s);  // the production limit stays
}

TEST_F(Updater, AStagedReleaseThatNoLongerHoldsIsNotInstalled) {
    const std::string FAILED = "La vérification de l’installateur a échoué.";
    std::string changed = package;
    // The length stays the same, so only the digest can tell the difference. The package holds
    // only letters, digits, spaces and line ends, so '#' is certain to change the byte.
    changed[1000] = '#';
    // Version and path are changed together so that the description agrees with itself and is
    // refused for its version alone.
    Json old = release();
    old["version"] = "0.1.12";
    old["path"] = "/downloads/Korvalt-Sync-0.1.12-Windows-x64.msi";
    Json bad_digest = release();
    bad_digest["sha256"] = "ABC";
    struct Case {
        const char* what;
        std::function<void()> spoil;
        std::string message;  // exact, or the start of an OS error's text
        bool exact = true;
    };
    // Each case spoils one thing in a freshly staged folder. The inexact ones compare only the
    // start of the message, because the rest comes from the system or the JSON parser.
    const Case cases[] = {
        {"other bytes", [&] { test::write_file(staging / PACKAGE, changed); }, FAILED},
        {"longer", [&] { test::write_file(staging / PACKAGE, package + "x"); }, FAILED},
        {"shorter", [&] { test::write_file(staging / PACKAGE, package.substr(1)); }, FAILED},
        {"package gone", [&] { fs::remove(staging / PACKAGE); }, "No such file", false},
        {"description gone", [&] { fs::remove(staging / "release.json"); }, "No such file", false},
        {"description broken", [&] { test::write_file(staging / "release.json", "{"); },
         "Réponse JSON invalide", false},
        {"description refused",
         [&] { test::write_file(staging / "release.json", bad_digest.dump()); },
         "Empreinte de mise à jour invalide."},
        {"same version", [&] { test::write_file(staging / "release.json", old.dump()); },
         "Cette version est déjà installée."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Puts back whatever the previous case changed or deleted.
        stage(staging);
        fs::remove(started);
        c.spoil();
        apply(staging);
        const auto message = result();
        ASSERT_TRUE(message);
        if (c.exact) {
            EXPECT_EQ(*message, c.message);
        } else {
            EXPECT_TRUE(message->starts_with(c.message)) << *message;
        }
        // The marker is not cleared between rounds because no case here may create it; one wrong
        // run would fail the later rounds too.
        EXPECT_FALSE(installer_ran());
        EXPECT_TRUE(program_started());
    }
}

// A signed updater copy installs only a package signed by its own publisher, checked
// through the hold after the digest; any other package is refused with the publisher's
// message, nothing is installed, and the program the user had comes back. Accepted
// identities that do not parse refuse the update the same way, with the parser's text.
// The signatures are verified by the Linux stand-in (tests/updates/signing_kit.hpp).
TEST_F(Updater, ASignedUpdaterInstallsOnlyItsPublishersPackages) {
    const auto& kit = test::signed_packages();
    options.publisher = test::standin_check(test::signed_program(kit.ours), kit.authority);
    // The "release-setting_" and "release-ours____" rows use the same correctly signed package, so
    // only the accepted identity can explain the refusal. That identity breaks off after "OU",
    // with no value.
    const struct {
        const char* folder;
        fs::path package;
        std::string message;
        std::string accepted = {};
    } cases[] = {
        {"release-unsigned", kit.unsigned_msi, NOT_FROM_PUBLISHER},
        {"release-other___", kit.other_msi, NOT_FROM_PUBLISHER},
        {"release-impostor", kit.impostor_msi, NOT_FROM_PUBLISHER},
        {"release-changed_", kit.changed_msi, NOT_FROM_PUBLISHER},
        {"release-serial__", kit.with_serial_msi, NOT_FROM_PUBLISHER},
        {"release-setting_", kit.ours_msi, "Éditeur accepté invalide : CN=Korvalt,O=Korvalt,OU",
         "CN=Korvalt,O=Korvalt,OU"},
        {"release-ours____", kit.ours_msi, INSTALLED},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder);
        // Assigned in each round so that the malformed identity of one row does not carry over to
        // the next.
        options.publisher.accepted = c.accepted;
        fs::remove(installer_args);
        fs::remove(started);
        package = test::read_file(c.package);
        // `package` has just been replaced, so the description written here carries the digest and
        // size of this very file. A refusal therefore cannot come from the digest check.
        stage(updates / c.folder);
        apply(updates / c.folder);
        EXPECT_EQ(result(), c.message);
        EXPECT_EQ(installer_ran(), c.message == INSTALLED);
        EXPECT_TRUE(program_started());
    }
}

// The package is the release that "release.json" names: an older package of ours, or
// a package of another product, each with the digest the description gives, is
// refused before the installer runs. The tables are read by the Linux stand-in
// (tests/updates/signing_kit.hpp).
TEST_F(Updater, OnlyTheAnnouncedReleaseIsInstalled) {
    options.package.tables = [](const platform::HeldFile& file) {
        return test::standin_tables(file);
    };
    // The description announces 0.1.13 in each row. The first package has our upgrade code but an
    // older version, the second the announced version but another upgrade code, and the last
    // matches on both.
    const struct {
        const char* folder;
        fs::path package;
        std::string message;
    } cases[] = {
        {"release-older___", test::make_msi(dir.path(), "older.msi", "0.1.12", build::UPGRADE_CODE),
         NOT_THE_ANNOUNCED_RELEASE},
        {"release-product_",
         test::make_msi(dir.path(), "other.msi", "0.1.13", "3d0c2f71-5a8e-4b1c-9f62-7e4a1b0c9d55"),
         NOT_THE_ANNOUNCED_RELEASE},
        {"release-ours____", test::make_msi(dir.path(), "ours.msi", "0.1.13", build::UPGRADE_CODE),
         INSTALLED},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder);
        fs::remove(installer_args);
        fs::remove(started);
        package = test::read_file(c.package);
        // The package is stored under the announced file name whatever its .msi was called, so the
        // name gives no hint; the difference lies in the tables.
        stage(updates / c.folder);
        apply(updates / c.folder);
        EXPECT_EQ(result(), c.message);
        EXPECT_EQ(installer_ran(), c.message == INSTALLED);
        EXPECT_TRUE(program_started());
    }
}

TEST_F(Updater, AnOldProgramThatKeepsRunning) {
    test::Child running({"sleep", "30"});
    const platform::ProcessId alive = running.pid();
    using Ids = std::vector<platform::ProcessId>;
    // The live process is tried in both places: a wait that looked only at the first or only at
    // the last id would pass one round and fail the other.
    for (const Ids& ids : {Ids{alive, ended_process()}, Ids{ended_process(), alive}}) {
        fs::remove(started);
        apply(staging, ids);
        EXPECT_EQ(result(), "Korvalt Sync met trop de temps à se fermer. Relancez la mise à jour.");
        EXPECT_FALSE(installer_ran());
        EXPECT_TRUE(program_started());
    }
    EXPECT_EQ(EXIT_WAIT, 120000ms);  // the production wait stays
}

// The updater may start late (security software scanning the new copy), once the old
// program has ended and its id has gone to another process: the start time that came
// with the id tells them apart, and the stranger is not waited for.
TEST_F(Updater, AProcessThatGotTheOldProgramsIdIsNotWaitedFor) {
    test::Child stranger({"sleep", "30"});
    const auto start = platform::process_start_time(stranger.pid());
    // The value is dereferenced below, so the test has to stop here if it is missing.
    ASSERT_TRUE(start.has_value());
    options.exit_wait = 1s;
    struct Case {
        std::uint64_t start;
        std::string message;
    };
    // A start time that is off by one marks a different process, and the update goes ahead. The
    // exact start time means the old program is still running, so the wait runs out after 1 s.
    for (const Case& c :
         {Case{*start + 1, INSTALLED}, Case{*start,
                                            "Korvalt Sync met trop de temps à se fermer. "
                                            "Relancez la mise à jour."}}) {
        fs::remove(started);
        fs::remove(installer_args);
        // The tag needs its start time, which the fixture's apply() leaves out.
        const platform::ProcessTag tags[] = {{stranger.pid(), c.start}};
        apply_update(staging, tags, std::nullopt, options);
        EXPECT_EQ(result(), c.message) << c.start;
        EXPECT_TRUE(program_started());
    }
}

// The folder is judged by where its path leads, not by how it is written: links and ".." are
// accepted when they end at a release folder directly inside the updates folder, and refused when
// they lead elsewhere.
TEST_F(Updater, OnlyAReleaseFolderDirectlyInTheUpdatesFolder) {
    // These folders hold a complete, valid release, so only their place or name can be the reason
    // for refusing them.
    stage(updates / "release-abc_1234" / "release-nested");
    stage(updates / "version-abc");
    stage(dir / "ailleurs" / "release-abc_1234");
    fs::create_directory_symlink(updates, dir / "lien vers updates");
    fs::create_directory_symlink(staging, dir / "release-lien");
    fs::create_directory_symlink(dir / "ailleurs" / "release-abc_1234", updates / "release-evade");
    struct Case {
        fs::path folder;
        bool accepted;
    };
    // The fourth path climbs out and back in, and its empty last component adds a trailing slash.
    // In the "release-absent" row the ".." follows a folder that does not exist.
    const Case cases[] = {
        {staging, true},
        {dir / "lien vers updates" / "release-abc_1234", true},
        {dir / "release-lien", true},
        {updates / "release-abc_1234" / ".." / "release-abc_1234" / "", true},
        {updates / "release-abc_1234" / "release-nested", false},
        {updates / "version-abc", false},
        {dir / "ailleurs" / "release-abc_1234", false},
        {updates / "release-evade", false},  // a link inside that leads out
        {updates, false},
        {updates / "release-absent" / "..", false},
        // Letter case: Linux file names are case-sensitive, so this is another folder
        // (on Windows it is the same one and is accepted).
        {data / "UPDATES" / "release-abc_1234", false},
        {data / "updates" / "RELEASE-abc_1234", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder);
        // Clearing both files lets the checks at the end of the round show that a refused folder
        // left neither a result nor an installer run.
        fs::remove(data / "update-result.json");
        fs::remove(installer_args);
        if (c.accepted) {
            apply(c.folder);
            EXPECT_EQ(result(), INSTALLED);
            continue;
        }
        // A refused folder is reported by an exception to the caller, not through the result file
        // as the other failures are.
        try {
            apply(c.folder);
            ADD_FAILURE() << "accepted";
        } catch (const ValueError& error) {
            EXPECT_EQ(error.what(), BAD_FOLDER);
        }
        EXPECT_FALSE(result());
        EXPECT_FALSE(installer_ran());
    }
}

TEST_F(Updater, TheLogonShortcut) {
    // The length has to be given because the text contains zero bytes: built from the pointer
    // alone, the string would end after "L". 16 is the literal's 15 bytes plus its closing zero.
    const std::string bytes("L\0\0\0\x01\x14\x02\0\xff\xfe lien", 16);
    const std::string RESTORE_FAILED = " Réactivez le démarrage avec Windows dans les options.";
    enum class Before { nothing, shortcut, dangling_link };
    struct Case {
        const char* what;
        Before before;
        std::string installer;
        std::optional<std::string> after;  // the shortcut's bytes after, absent: no file
        std::string message;
    };
    const std::string remove = "rm -f " + quoted(startup) + "\n";
    // The shortcut comes back when the installation removed it, whether that succeeded or failed,
    // but a newer one is left alone. When its folder is gone it cannot be put back, and the hint
    // is added after the success message.
    const Case cases[] = {
        {"removed by the installation", Before::shortcut, remove + "exit 0\n", bytes, INSTALLED},
        {"removed by a failed installation", Before::shortcut, remove + "exit 1\n", bytes,
         "Windows n’a pas terminé la mise à jour (code 1). Réessayez."},
        {"rewritten by the installation", Before::shortcut,
         "printf nouveau > " + quoted(startup) + "\nexit 0\n", "nouveau", INSTALLED},
        {"none before", Before::nothing, "exit 0\n", std::nullopt, INSTALLED},
        {"a link that leads nowhere", Before::dangling_link, "exit 0\n", std::nullopt, INSTALLED},
        {"its folder removed", Before::shortcut,
         "rm -rf " + quoted(startup.parent_path()) + "\nexit 0\n", std::nullopt,
         INSTALLED + RESTORE_FAILED},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Removes the whole folder, since a round may leave a shortcut, a link or no folder at
        // all.
        fs::remove_all(startup.parent_path());
        if (c.before == Before::shortcut) test::write_file(startup, bytes);
        if (c.before == Before::dangling_link) {
            fs::create_directories(startup.parent_path());
            fs::create_symlink(dir / "nowhere.lnk", startup);
        }
        installer_does(c.installer);
        apply(staging, {}, startup);
        EXPECT_EQ(result(), c.message);
        if (c.after) {
            EXPECT_EQ(test::read_file(startup), *c.after);
        } else {
            // fs::exists follows links, so a link to a missing target counts as absent here; the
            // is_symlink check below shows that the link itself is still there.
            EXPECT_FALSE(fs::exists(startup));
        }
        // Nothing of the atomic write is left beside it, and a link stays as it was.
        if (fs::exists(startup.parent_path())) {
            // An entry with another name, such as a leftover temporary file, fails the test.
            for (const auto& entry : fs::directory_iterator(startup.parent_path())) {
                EXPECT_EQ(entry.path(), startup);
            }
        }
        EXPECT_EQ(fs::is_symlink(startup), c.before == Before::dangling_link);
    }
}

TEST_F(Updater, WithoutSystemRoot) {
    // Hides the value that the fixture set for SystemRoot. LOCALAPPDATA stays, so the installed
    // program can still be found and started.
    test::ScopedEnv unset("SystemRoot", nullptr);
    apply(staging);
    EXPECT_EQ(result(), "SystemRoot n’est pas défini : Windows Installer introuvable.");
    EXPECT_TRUE(program_started());
}

TEST_F(Updater, AResultFileThatCannotBeWrittenEndsUpdaterMode) {
    // Creating a file below this path makes "update-result.json" a folder that is not empty, which
    // a file cannot replace.
    test::write_file(data / "update-result.json" / "occupé", "un dossier à sa place");
    EXPECT_THROW(apply(staging), OsError);
    EXPECT_TRUE(installer_ran());  // the update itself went on; only its report failed
}

TEST(WaitForExit, ARunningProcessAndOneThatIsGone) {
    test::Child running({"sleep", "30"});
    try {
        wait_for_exit(running.pid(), 100ms);
        FAIL() << "returned";
    } catch (const RuntimeError& error) {
        EXPECT_STREQ(error.what(),
                     "Korvalt Sync met trop de temps à se fermer. Relancez la mise à jour.");
    }
    // Even with no time to wait, a process that is already gone counts as ended rather than late.
    EXPECT_NO_THROW(wait_for_exit(ended_process(), 0ms));
}

TEST(PreviousUpdate, ShownOnceWhenUsable) {
    TempDir dir;
    const auto file = dir / "update-result.json";
    struct Case {
        std::string content;
        std::string message;
        bool deleted;
    };
    // What decides deletion is whether the content parses, not whether it is useful: valid JSON
    // without a text message gives an empty string and is removed, while text that cannot be read
    // stays. A leading byte order mark is accepted.
    const Case cases[] = {
        {R"({"message": "Korvalt Sync 0.1.13 est install\u00e9."})", INSTALLED, true},
        {"\xEF\xBB\xBF{\"message\": \"avec BOM\"}", "avec BOM", true},
        {"{\"message\": ", "", false},           // not JSON: kept for the next start
        {"{\"message\": \"\xff\"}", "", false},  // not UTF-8: kept as well
        {R"({"autre": "rien"})", "", true},      // parsed but no message: gone
        {R"(["message"])", "", true},
        {R"({"message": 12})", "", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.content);
        test::write_file(file, c.content);
        EXPECT_EQ(previous_update(file), c.message);
        EXPECT_EQ(fs::exists(file), !c.deleted);
    }
    fs::remove(file);
    // A missing file is the ordinary case of no previous update: an empty message and no error.
    EXPECT_EQ(previous_update(file), "");
}

}  // namespace
}  // namespace korvalt::updates
