// The self-update across real processes: korvalt-update-client stages a release that
// the reference service publishes and launches the updater copy, a copy of the real
// KorvaltSync, which installs it with a stand-in installer in updater mode.
#include <gtest/gtest.h>

#include "platform/process.hpp"
#include "service/reference_service.hpp"
#include "sync/json.hpp"
#include "sync/paths.hpp"
#include "tests/platform/probe.hpp"
#include "tests/support/built_paths.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/temp_dir.hpp"
#include "updates/staging.hpp"

namespace korvalt::updates {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::TempDir;

// The folder served by the service holds this one file, whose bytes are only a pattern, so the
// 0.1.13 in the expected messages has to follow this name. Change them together.
const std::string PACKAGE = "Korvalt-Sync-0.1.13-Windows-x64.msi";

// The permissions are replaced, not added to: the owner gets read, write and execute, everyone
// else nothing. Without the execute bit the script could not be launched under its .exe name.
void write_script(const fs::path& path, const std::string& body) {
    test::write_file(path, "#!/bin/sh\n" + body);
    fs::permissions(path, fs::perms::owner_all);
}

// Single quotes keep a path with spaces, such as "Local AppData", one word for the shell. The path
// must not itself contain a single quote.
std::string quoted(const fs::path& path) {
    return "'" + path.string() + "'";
}

// Processes whose executable is `program`.
int running(const fs::path& program) {
    int count = 0;
    std::error_code error;
    // If /proc cannot be opened, the loop has no entries and the count stays 0.
    for (const auto& entry : fs::directory_iterator("/proc", error)) {
        std::error_code ignored;
        // Entries that are not processes, or whose link cannot be read, give an empty path and do
        // not match. The kernel reports a resolved path, so `program` must be spelled without
        // links.
        if (fs::read_symlink(entry.path() / "exe", ignored) == program) ++count;
    }
    return count;
}

class UpdaterProcess : public testing::Test {
  protected:
    // Declared first because the paths below are built from it in declaration order.
    TempDir dir;
    fs::path local = dir / "Local AppData";
    fs::path data = local / "Korvalt";
    fs::path system_root = dir / "Windows";
    fs::path config = dir / "config";
    fs::path shortcut = config / "autostart" / "Korvalt Sync.desktop";
    fs::path installer_args = dir / "installer-args";
    fs::path started = dir / "started";
    test::EnvChanges env;

    void SetUp() override {
        env = {{"LOCALAPPDATA", local.string()},
               {"SystemRoot", system_root.string()},
               {"XDG_CONFIG_HOME", config.string()},
               {"HOME", (dir / "home").string()}};
        // The installation takes the logon entry away, as a real one may.
        write_script(system_root / "System32" / "msiexec.exe",
                     "printf '%s\\n' \"$@\" > " + quoted(installer_args) + "\nrm -f " +
                         quoted(shortcut) + "\nexit 0\n");
        // The count is written to a temporary name and then renamed, so a test waiting for
        // `started` never reads it half written.
        write_script(local / "Programs" / "Korvalt Sync" / "KorvaltSync.exe",
                     "echo $# > " + quoted(dir / "started.tmp") + " && mv " +
                         quoted(dir / "started.tmp") + " " + quoted(started) + "\n");
        test::write_file(shortcut, "[Desktop Entry]\nType=Application\n");
    }

    // Empty while no result file exists. Malformed JSON or a missing message throws, which fails
    // the test.
    std::optional<std::string> result() const {
        const auto path = data / "update-result.json";
        if (!fs::exists(path)) return std::nullopt;
        return decode_json(test::read_file(path)).at("message").get<std::string>();
    }
};

TEST_F(UpdaterProcess, PublishedStagedAndInstalledEndToEnd) {
    const auto releases = dir / "versions";
    // 786443 bytes, 11 past a multiple of 262144. Multiplying by 7 runs through all 256 byte
    // values, so zeros and line ends occur in the content too.
    std::string package(3 * 262144 + 11, '\0');
    for (std::size_t i = 0; i < package.size(); ++i) package[i] = static_cast<char>(i * 7);
    test::write_file(releases / PACKAGE, package);
    service::ServiceOptions options;
    options.releases_dir = releases;
    service::ReferenceService service(options);

    const auto client = test::run_child(
        {test::built::CLIENT_EXE, "--server", service.origin(), "--program", test::built::GUI_EXE},
        env);
    ASSERT_EQ(client.status, 0) << client.err;
    EXPECT_NE(client.out.find("Version 0.1.13 disponible."), std::string::npos) << client.out;

    // The updater copy runs on its own: its end shows in the installed program's start.
    ASSERT_TRUE(test::wait_for_file(started));
    // The program is restarted with no arguments. The result is read next without waiting, so it
    // must be on disk before that start.
    EXPECT_EQ(test::read_file(started), "0\n");
    EXPECT_EQ(result(), "Korvalt Sync 0.1.13 est installé.");
    const fs::path updates = data / "updates";
    // Must hold before the next line dereferences the iterator, which is invalid for an empty
    // folder.
    ASSERT_EQ(std::distance(fs::directory_iterator(updates), fs::directory_iterator()), 1);
    const fs::path staging = fs::directory_iterator(updates)->path();
    EXPECT_EQ(test::read_file(staging / PACKAGE), package);
    EXPECT_EQ(test::read_file(installer_args),
              "/i\n" + path_text(staging / PACKAGE) +
                  "\n/passive\n/norestart\nREINSTALLMODE=amus\n/log\n" +
                  path_text(staging / "update.log") + "\n");
    EXPECT_EQ(test::read_file(shortcut), "[Desktop Entry]\nType=Application\n");  // put back

    // And it is gone: nothing of the update is left running.
    const auto until = std::chrono::steady_clock::now() + 30s;
    // The updater may outlive the start it triggers by a moment, so its exit is polled for up to
    // 30 seconds.
    while (running(staging / UPDATER_NAME) > 0 && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(running(staging / UPDATER_NAME), 0);
}

TEST_F(UpdaterProcess, CommandLinesThatEndUpdaterModeAtOnce) {
    // A folder in the expected place, so the first three cases can only fail on their process
    // identifiers.
    const auto staging = data / "updates" / "release-abcd1234";
    test::write_file(staging / "release.json", "{}");
    // Same folder name but not under `updates`, with valid identifiers, so the location is what
    // gets refused.
    const auto outside = dir / "release-abcd1234";
    fs::create_directories(outside);
    struct Case {
        std::vector<std::string> args;
        std::string error;
    };
    const Case cases[] = {
        {{staging.string(), "12a", "1"}, "Identifiant de processus invalide : « 12a »."},
        {{staging.string(), "1", "-4"}, "Identifiant de processus invalide : « -4 »."},
        {{staging.string(), "1", ""}, "Identifiant de processus invalide : «  »."},
        {{outside.string(), "1", "1"}, "Dossier de mise à jour invalide."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        std::vector<std::string> argv{test::built::GUI_EXE, "--apply-update"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const auto child = test::run_child(argv, env);
        EXPECT_NE(child.status, 0);
        EXPECT_NE(child.err.find(c.error), std::string::npos) << child.err;
        // All cases share one fixture, so a file left by any of them would also fail those after
        // it.
        EXPECT_FALSE(result());
        EXPECT_FALSE(fs::exists(installer_args));
        EXPECT_FALSE(fs::exists(started));
    }
}

}  // namespace
}  // namespace korvalt::updates
