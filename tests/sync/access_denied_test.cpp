// A game folder the user may not write to or read from (under Program Files on
// Windows): the messages say what was refused and name the folder, in French. The
// checks run as an ordinary user, since an administrator (root) is refused nothing:
// run as root, the test runs them in a child process that has given its rights up.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include "platform/errors.hpp"
#include "sync/json.hpp"
#include "sync/ratings_cache.hpp"
#include "sync/sync_loop.hpp"
#include "tests/support/temp_dir.hpp"

namespace korvalt {
namespace {

namespace fs = std::filesystem;

// What `check` returns, computed as a user without administrator rights.
std::string as_ordinary_user(const std::function<std::string()>& check) {
    // Without root the check runs right here, in the test's own process. Root needs the fork below
    // because setuid called by root cannot be undone, and the test process still has to change
    // files that root owns.
    if (::geteuid() != 0) return check();
    int pipe_ends[2];
    if (::pipe(pipe_ends) != 0) return "pipe failed";
    // The child gets a copy of the memory, so whatever `check` captured by reference is still
    // valid there. Only the resulting text comes back, through the pipe.
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipe_ends[0]);
        std::string result = "could not give up the rights";
        // The group goes first: once the user is given up, the process may no longer change its
        // group. If either call fails, `check` does not run and the text above is returned, which
        // matches no expected message.
        if (::setgid(65534) == 0 && ::setuid(65534) == 0) result = check();
        // _exit leaves without running the destructors and exit handlers copied from the parent,
        // which would otherwise act on the parent's files and test state.
        if (::write(pipe_ends[1], result.data(), result.size()) < 0) ::_exit(2);
        ::_exit(0);
    }
    ::close(pipe_ends[1]);
    std::string result;
    char buffer[512];
    // The loop ends at end of file, which comes only when every write end is closed; that is why
    // the parent closed its own above. Reading before waitpid also keeps a child from blocking on
    // a full pipe.
    for (ssize_t got; (got = ::read(pipe_ends[0], buffer, sizeof buffer)) > 0;) {
        result.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(pipe_ends[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    return result;
}

// The message of the AccessDeniedError that `action` throws, or what happened instead.
std::string refusal(const std::function<void()>& action) {
    try {
        action();
        return "no error";
    } catch (const AccessDeniedError& error) {
        return error.what();
    } catch (const std::exception& error) {
        // The prefix keeps an unexpected exception from passing for a refusal, and shows its cause
        // in the failed comparison.
        return std::string("another error: ") + error.what();
    }
}

class AccessDenied : public ::testing::Test {
  protected:
    void SetUp() override {
        // The child's user does not own this folder and must still pass through it, so that a
        // refusal comes from the addon folder or its files.
        fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_read |
                                        fs::perms::group_exec | fs::perms::others_read |
                                        fs::perms::others_exec);
        fs::create_directories(addon);
        test::write_file(addon / "Online.lua", "-- Korvalt companion cache.\n");
        fs::permissions(addon / "Online.lua", fs::perms::owner_read | fs::perms::owner_write |
                                                  fs::perms::group_read | fs::perms::others_read);
    }
    // Deleting a file takes rights on its folder, not on the file, so this is enough even when a
    // test left its files with no permission.
    void TearDown() override { fs::permissions(addon, fs::perms::owner_all); }

    test::TempDir dir;
    fs::path addon = dir / "Program Files (x86)" / "World of Warcraft" / "Korvalt";
    Json rows = decode_json(R"([{"region": 2, "name": "Ab", "rating": 10, "played": 3}])");
};

TEST_F(AccessDenied, AnOnlineLuaThatCannotBeWrittenNamesItsFolder) {
    fs::permissions(addon, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec);
    // An exception cannot cross from the child process to the test, so refusal() turns it into
    // text inside as_ordinary_user().
    const std::string message = as_ordinary_user(
        [&] { return refusal([&] { cache_ratings(addon / "Online.lua", rows); }); });
    EXPECT_EQ(message,
              "Accès refusé : Korvalt Sync n’a pas le droit d’écrire Online.lua dans le "
              "dossier « " +
                  addon.string() +
                  " ». Donnez à votre compte le droit de modifier ce dossier (un jeu "
                  "installé dans « Program Files » ne le donne pas).");
}

TEST_F(AccessDenied, AnOnlineLuaOrASaveThatCannotBeReadNamesItsFolder) {
    // With no permission bits left even the owner is refused, so this case also holds when the
    // test does not run as root.
    fs::permissions(addon / "Online.lua", fs::perms::none);
    const fs::path save = addon / "Korvalt.lua";
    test::write_file(save, "KorvaltDB = {}\n");
    fs::permissions(save, fs::perms::none);
    const std::string messages = as_ordinary_user([&] {
        return refusal([&] { cache_ratings(addon / "Online.lua", rows); }) + "\n" + refusal([&] {
                   // The callbacks do nothing, so the message can only arrive as an exception that
                   // leaves the loop.
                   sync_loop(
                       "https://127.0.0.1:9", std::string(64, 'a'), save, addon / "Online.lua",
                       true, [](double) { return true; }, [](const std::string&, bool) {});
               });
    });
    // The advice differs on purpose: Online.lua asks for the right to modify the folder, the save
    // only for the right to read it.
    EXPECT_EQ(messages,
              "Accès refusé : Korvalt Sync n’a pas le droit de lire Online.lua dans le "
              "dossier « " +
                  addon.string() +
                  " ». Donnez à votre compte le droit de modifier ce dossier (un jeu "
                  "installé dans « Program Files » ne le donne pas).\n"
                  "Accès refusé : Korvalt Sync n’a pas le droit de lire la sauvegarde "
                  "dans le dossier « " +
                  addon.string() + " ». Donnez à votre compte le droit de lire ce dossier.");
}

}  // namespace
}  // namespace korvalt
