// The console command as a user runs it: the real executable, real files, the
// reference service on loopback, and a browser stand-in that visits the pairing page.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <regex>
#include <thread>

#include "service/reference_service.hpp"
#include "sync/build_config.hpp"
#include "sync/crypto.hpp"
#include "sync/device_token.hpp"
#include "sync/paths.hpp"
#include "sync/ratings_cache.hpp"
#include "tests/support/built_paths.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/loopback_server.hpp"
#include "tests/support/temp_dir.hpp"

namespace korvalt {
namespace {

using namespace std::chrono_literals;

// A service that confirms a pairing as soon as its page is visited.
service::ServiceOptions confirming() {
    service::ServiceOptions options;
    options.auto_confirm = true;
    return options;
}

// One temporary folder serves as home, data folder and game folder, so each test starts unpaired
// and touches nothing of the real user. Short runs go through run(); tests that send a signal hold
// a test::Child themselves.
class Console : public ::testing::Test {
  protected:
    test::TempDir dir;
    std::filesystem::path wow = dir / "_forever_";
    // A single account folder, so `--wow` alone is enough to find the save. SetUp makes the folder
    // but not the file: a test that needs the save calls write_save().
    std::filesystem::path save =
        wow / "WTF" / "Account" / "PLAYER" / "SavedVariables" / "Korvalt.lua";
    std::filesystem::path cache = wow / "Interface" / "AddOns" / "Korvalt" / "Online.lua";
    std::filesystem::path data = dir / "data";
    std::filesystem::path visits = dir / "visits.txt";
    std::filesystem::path browser = dir / "browser.sh";

    void SetUp() override {
        // The browser stand-in records the address and visits it, as a person would.
        test::write_file(browser, "#!/bin/sh\necho \"$1\" >> '" + visits.string() +
                                      "'\nexec curl -fsS -o /dev/null \"$1\"\n");
        std::filesystem::permissions(browser, std::filesystem::perms::owner_all);
        std::filesystem::create_directories(save.parent_path());
        test::write_file(cache, "-- Korvalt companion cache.\n");
    }

    void write_save(const std::string& content) {
        test::write_file(save, content);
        // Access and modification times are set to a fixed moment long past, so the save does not
        // look freshly written. This has to follow the write, which stamps the current time.
        timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
        utimensat(AT_FDCWD, save.c_str(), old, 0);
    }

    test::EnvChanges env() const {
        // The data folder becomes data/Korvalt through LOCALAPPDATA, although the test is native.
        // HOME is the temporary folder, which gives "~" its meaning in the arguments and in the
        // report. The UTF-8 locale suits the accented text that the tests compare.
        return {{"LOCALAPPDATA", data.string()},
                {"HOME", dir.path().string()},
                {"BROWSER", browser.string()},
                {"LC_ALL", "C.UTF-8"}};
    }

    std::vector<std::string> command(std::vector<std::string> args) const {
        args.insert(args.begin(), test::built::SYNC_EXE);
        return args;
    }

    test::ChildResult run(std::vector<std::string> args) const {
        // The limit ends a command that hangs. Without `--once` the command keeps synchronising,
        // so a run that pairs successfully must pass that option here.
        return test::run_child(command(std::move(args)), env(), 60s);
    }

    std::vector<std::filesystem::path> leftovers() const {
        std::vector<std::filesystem::path> found;
        // Home, data and game folders all lie under `dir`, so one walk finds a temporary file left
        // in any of them.
        for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.path())) {
            if (entry.path().extension() == ".tmp") found.push_back(entry.path());
        }
        return found;
    }
};

// Splits at line feeds; a final one adds no empty entry, while an empty line in the middle is
// kept. "a\nb\n" gives {"a", "b"} and "a\n\nb" gives {"a", "", "b"}. Without a final line feed
// `end` is npos, and substr cuts the oversized length at the end of the text.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start < text.size()) {
        auto end = text.find('\n', start);
        out.push_back(text.substr(start, end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return out;
}

TEST_F(Console, UsageErrorsEndWithStatusTwo) {
    // In order: no argument at all, the required --server missing, --server without its value, an
    // unknown option, a stray argument, and a value given to an option that takes none. Status 2
    // sets these apart from the failures of a well-formed command, which end with 1.
    for (const auto& args :
         std::vector<std::vector<std::string>>{{},
                                               {"--wow", "x"},
                                               {"--server"},
                                               {"--server", "https://a.example", "--bogus"},
                                               {"--server", "https://a.example", "extra"},
                                               {"--server", "https://a.example", "--once=yes"}}) {
        auto result = run(args);
        EXPECT_EQ(result.status, 2) << result.err;
        EXPECT_TRUE(result.err.starts_with("usage : korvalt-sync")) << result.err;
        EXPECT_EQ(result.out, "");
    }
}

TEST_F(Console, HelpShowsTheDescriptionAndEveryOption) {
    auto result = run({"--help"});
    EXPECT_EQ(result.status, 0);
    // Fragments are searched for, so the rest of the layout may change. The entries for --version
    // and --diagnostics include their indent and line feed, which pins the column and the end of
    // those two lines. The usage line shows --server without brackets, as the one required option.
    for (const char* text :
         {"Korvalt companion. Reads only the addon's SavedVariables and uploads after WoW flushes.",
          "Origine HTTPS du serveur Korvalt", "Dossier _forever_",
          "Fichier Korvalt.lua si plusieurs comptes WoW", "Synchroniser une fois et quitter",
          "Relier cet appareil de nouveau", "  --version         Afficher la version et quitter\n",
          "  --diagnostics     Afficher le rapport de diagnostic et quitter\n",
          "usage : korvalt-sync [-h] [--version] [--diagnostics] --server SERVEUR"}) {
        EXPECT_NE(result.out.find(text), std::string::npos) << text;
    }
}

// The version and the report need no service; the report tells what a run left in the
// journal, with the home folder hidden.
TEST_F(Console, VersionAndDiagnosticsReport) {
    auto version = run({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, std::string("korvalt-sync ") + build::VERSION + "\n");

    write_save("KorvaltDB = { contenu = 1 }\n");
    // Declared outside the block so that the address outlives the server. The server's destructor
    // has run by the closing brace, which leaves a well-formed local origin with nothing behind
    // it.
    std::string origin;
    {
        test::LoopbackServer gone;
        origin = gone.origin();
    }  // nobody answers there any more
    // This failing run must come before the report, which describes its traces: a device token
    // that is kept although the service was never reached, and the start and stop lines of the
    // journal.
    const auto failed = run({"--server", origin, "--wow", wow.string(), "--once"});
    ASSERT_EQ(failed.status, 1) << failed.err;

    // The report succeeds with status 0 even though the service cannot be reached; that failure is
    // one of its findings.
    const auto report = run({"--diagnostics", "--server", origin, "--wow", wow.string()});
    EXPECT_EQ(report.status, 0) << report.err;
    for (const char* text :
         {"Rapport de diagnostic de Korvalt Sync\n", "Dossier de données : ~/data/Korvalt\n",
          "Sauvegarde : ~/_forever_/WTF/Account/PLAYER/SavedVariables/Korvalt.lua\n",
          "Appareil associé : inconnu (jeton présent, service injoignable : ",
          "Journal korvalt-sync.log (ses ", " info démarrage: korvalt-sync ",
          " error arrêt: échec : ", " · libcurl 7 « "}) {
        EXPECT_NE(report.out.find(text), std::string::npos) << text << "\n" << report.out;
    }
    // HOME is this folder, so its full path may appear nowhere, not even inside a journal line.
    // The next check looks for a word from the save, whose content must stay out of the report
    // too.
    EXPECT_EQ(report.out.find(dir.path().string()), std::string::npos) << report.out;
    EXPECT_EQ(report.out.find("contenu"), std::string::npos) << report.out;
}

TEST_F(Console, RefusalsBeforePairingMakeNoRequest) {
    test::LoopbackServer server;
    // The handler runs before any route is looked up, so a request to whatever path is caught. It
    // runs on a server thread and must return a value, hence ADD_FAILURE, which records the
    // failure and goes on; Handled then stops the routing.
    server.server().set_pre_routing_handler(
        [](const httplib::Request&, httplib::Response& response) {
            ADD_FAILURE() << "a request was made";
            response.status = 500;
            return httplib::Server::HandlerResponse::Handled;
        });
    struct Case {
        std::vector<std::string> args;
        std::string error;
    };
    // The refused inputs are an origin with a path, plain HTTP to a host that is not local, a game
    // folder that does not exist, and a file with the right name outside a SavedVariables folder.
    // The local origins point at the live server, so a request made too early would be noticed.
    const Case cases[] = {
        {{"--server", server.origin() + "/api", "--wow", wow.string()},
         "Korvalt · --server doit être une origine HTTPS ou une adresse locale.\n"},
        {{"--server", "http://korvalt.example", "--wow", wow.string()},
         "Korvalt · --server doit être une origine HTTPS ou une adresse locale.\n"},
        {{"--server", server.origin(), "--wow", (dir / "missing").string()},
         "Korvalt · Compte WoW introuvable. Vérifiez le dossier _forever_ ou ouvrez le jeu une "
         "première "
         "fois.\n"},
        {{"--server", server.origin(), "--save", (dir / "Korvalt.lua").string()},
         "Korvalt · --save doit pointer vers SavedVariables/Korvalt.lua.\n"},
    };
    for (const auto& c : cases) {
        auto result = run(c.args);
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.err, c.error);
        EXPECT_EQ(result.out, "");
    }
    // No token either; the journal alone keeps each refusal.
    const std::filesystem::path korvalt = data / "Korvalt";
    // The iterator throws if the folder does not exist, so this loop also needs the data folder to
    // have been created despite the refusals.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(korvalt))
        EXPECT_NE(entry.path().extension(), ".token") << entry.path();
    const std::string journal = test::read_file(korvalt / "logs" / "korvalt-sync.log");
    for (const auto& c : cases) {
        // The journal has the same sentence without the console prefix and the line feed. The size
        // counts bytes: "·" takes two in UTF-8, so the prefix is 11 long, and the extra 1 below
        // drops the line feed.
        const std::size_t prefix = std::string("Korvalt · ").size();
        const std::string said =
            " error arrêt: échec : " + c.error.substr(prefix, c.error.size() - prefix - 1);
        EXPECT_NE(journal.find(said), std::string::npos) << said << "\n" << journal;
    }
}

TEST_F(Console, PairsThroughTheBrowserUploadsAndRewritesTheCache) {
    service::ReferenceService service(confirming());
    write_save("KorvaltDB = { duels = 1 }\n");
    // Trailing slashes and a "~" game folder are taken as the user means them.
    auto result = run({"--server", service.origin() + "//", "--wow", "~/_forever_", "--once"});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    auto out = lines(result.out);
    // Fatal, because the lines below index `out`. The four lines are the prompt, the pairing
    // address, the active save and the confirmation.
    ASSERT_EQ(out.size(), 4u) << result.out;
    EXPECT_EQ(out[0], "Confirmez l’association dans le navigateur.");
    EXPECT_TRUE(out[1].starts_with(service.origin() + "/pair?code=")) << out[1];
    EXPECT_EQ(out[2], "Synchronisation active · " + path_text(save));
    EXPECT_TRUE(std::regex_match(
        out[3], std::regex(R"(\d\d:\d\d:\d\d · Sauvegarde confirmée par le serveur\.)")));
    // Equality with the whole file shows that the browser got exactly the printed address, and
    // only once.
    EXPECT_EQ(test::read_file(visits), out[1] + "\n");

    // The token is looked up with the plain origin and the full save path, while the command was
    // given extra slashes and a "~". Both spellings must lead to the same stored token.
    const auto token =
        device_token(service.origin(), path_text(save), false, false, data / "Korvalt");
    ASSERT_TRUE(token);
    // The service files uploads under the SHA-256 of the token, so the stored token is hashed
    // before asking for its upload.
    EXPECT_EQ(service.last_upload(sha256_hex(*token)), "KorvaltDB = { duels = 1 }\n");
    EXPECT_EQ(test::read_file(cache), cache_text(service::sample_ratings()));
    // The mask leaves out the set-id and sticky bits, then the comparison is exact: full rights
    // for the owner and none for group or others.
    EXPECT_EQ(std::filesystem::status(data / "Korvalt").permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_all);

    // Paired now: the next run neither opens the browser nor pairs again.
    std::filesystem::remove(visits);
    result = run({"--server", service.origin(), "--wow", wow.string(), "--once"});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(lines(result.out).size(), 2u) << result.out;
    EXPECT_FALSE(std::filesystem::exists(visits));
    EXPECT_TRUE(leftovers().empty());
}

TEST_F(Console, RelinkReplacesThePairedTokenAndPairsAgain) {
    service::ReferenceService service(confirming());
    write_save("save");
    ASSERT_EQ(run({"--server", service.origin(), "--wow", wow.string(), "--once"}).status, 0);
    // Read before the relink, since the second run replaces the token stored for the same origin
    // and save.
    const auto first =
        device_token(service.origin(), path_text(save), false, false, data / "Korvalt");

    auto result = run({"--server", service.origin(), "--wow", wow.string(), "--once", "--relink"});
    ASSERT_EQ(result.status, 0) << result.err;
    const auto second =
        device_token(service.origin(), path_text(save), false, false, data / "Korvalt");
    // Both must exist before they are dereferenced below; an empty one would make the comparison
    // meaningless.
    ASSERT_TRUE(first && second);
    EXPECT_NE(*first, *second);
    EXPECT_EQ(lines(test::read_file(visits)).size(), 2u);
    EXPECT_EQ(service.last_upload(sha256_hex(*second)), "save");
}

// Paired while the session did not set XDG_DATA_HOME, then run in one that sets it to a
// folder without our data: the pairing kept in ~/.local/share/Korvalt still holds, and
// the journal there says why that folder is used.
TEST_F(Console, APairingKeptInTheUsualFolderOutlivesANewXdgDataHome) {
    service::ReferenceService service(confirming());
    write_save("save");
    auto usual = env();
    // LOCALAPPDATA has to go as well, since it would decide the data folder by itself. With
    // neither variable set, the folder falls under HOME, here the temporary folder.
    usual["LOCALAPPDATA"] = std::nullopt;
    usual["XDG_DATA_HOME"] = std::nullopt;
    ASSERT_EQ(test::run_child(
                  command({"--server", service.origin(), "--wow", wow.string(), "--once"}), usual)
                  .status,
              0);
    const std::filesystem::path kept = dir / ".local/share/Korvalt";
    // Proves that the first run paired in the usual folder; without this the second run would have
    // nothing to keep.
    ASSERT_TRUE(device_token(service.origin(), path_text(save), false, false, kept));
    std::filesystem::remove(visits);

    auto moved = usual;
    // Nothing creates this folder beforehand, and a check below makes sure the run has not created
    // a data folder in it either.
    moved["XDG_DATA_HOME"] = (dir / "xdg").string();
    auto result = test::run_child(
        command({"--server", service.origin(), "--wow", wow.string(), "--once"}), moved);
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(lines(result.out).size(), 2u) << result.out;  // active, confirmed: no pairing
    EXPECT_FALSE(std::filesystem::exists(visits));
    EXPECT_FALSE(std::filesystem::exists(dir / "xdg/Korvalt"));
    const std::string journal = test::read_file(kept / "logs/korvalt-sync.log");
    const std::string said = "info démarrage: dossier de données " + path_text(kept) +
                             " gardé : " + path_text(dir / "xdg/Korvalt") +
                             " (XDG_DATA_HOME) n’existe pas\n";
    EXPECT_NE(journal.find(said), std::string::npos) << journal;
    // Once.
    EXPECT_EQ(journal.find(said), journal.rfind(said));
}

TEST_F(Console, OnceWithoutTheSaveFileReportsTheMissingFile) {
    service::ReferenceService service(confirming());
    // write_save() is not called: the account folder exists, so the account is found, and the run
    // fails on the file itself. The single error line must name its full path.
    auto result = run({"--server", service.origin(), "--wow", wow.string(), "--once"});
    EXPECT_EQ(result.status, 1);
    auto err = lines(result.err);
    ASSERT_EQ(err.size(), 1u) << result.err;
    EXPECT_TRUE(err[0].starts_with("Korvalt · ")) << err[0];
    EXPECT_NE(err[0].find(path_text(save)), std::string::npos) << err[0];
}

TEST_F(Console, ABrowserThatCannotStartEndsWithTheAddressPrinted) {
    // Default options, so nothing confirms the pairing. The command must stop by itself when the
    // browser cannot start, which is why `--once` is not needed to end this run.
    service::ReferenceService service;
    write_save("save");
    auto changes = env();
    changes["BROWSER"] = (dir / "no-such-browser").string();
    auto result =
        test::run_child(command({"--server", service.origin(), "--wow", wow.string()}), changes);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "Korvalt · Ouvrez le lien d’association dans votre navigateur.\n");
    auto out = lines(result.out);
    // The address is printed even though the browser failed, so the user can still open it by hand
    // as the error message asks.
    ASSERT_EQ(out.size(), 2u);
    EXPECT_TRUE(out[1].starts_with(service.origin() + "/pair?code="));
}

// Ctrl+C ends the command quietly with status 0 wherever it waits, and leaves no
// temporary file behind.
TEST_F(Console, CtrlCEndsQuietlyWhileTheLoopWaits) {
    service::ReferenceService service(confirming());
    write_save("save");
    test::Child child(command({"--server", service.origin(), "--wow", wow.string()}), env());
    // The confirmation is the sign that the first upload is over, so the signal reaches a loop
    // that has gone on to wait. The check on the end of the output then shows that nothing was
    // printed after it.
    ASSERT_TRUE(child.wait_for_output("Sauvegarde confirmée par le serveur.\n", 30s));
    child.signal(SIGINT);
    auto result = child.finish(15s);
    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.status, 0);
    EXPECT_TRUE(result.out.ends_with("Sauvegarde confirmée par le serveur.\n"));
    EXPECT_EQ(result.err, "");
    EXPECT_TRUE(leftovers().empty());
}

TEST_F(Console, CtrlCEndsQuietlyWhilePairingWaitsForTheUser) {
    service::ReferenceService service;  // nobody confirms
    write_save("save");
    test::write_file(browser, "#!/bin/sh\nexit 0\n");
    test::Child child(command({"--server", service.origin(), "--wow", wow.string()}), env());
    ASSERT_TRUE(child.wait_for_output("/pair?code=", 30s));
    std::this_thread::sleep_for(200ms);  // let it reach its pause between two polls
    child.signal(SIGINT);
    auto result = child.finish(15s);
    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(lines(result.out).size(), 2u) << result.out;
    EXPECT_EQ(result.err, "");
}

TEST_F(Console, CtrlCEndsQuietlyDuringARequest) {
    test::LoopbackServer server;
    // Both flags are shared between the test and the server's thread. `arrived` says that the
    // upload is in progress, and `release` lets its handler answer.
    std::atomic<bool> arrived{false};
    std::atomic<bool> release{false};
    // Answering here lets the command take its token as paired, so it goes straight to the upload
    // without opening a browser.
    server.get("/api/me", [](const httplib::Request&, httplib::Response& response) {
        response.set_content(R"({"ratings": []})", "application/json");
    });
    server.post("/api/sync", [&](const httplib::Request&, httplib::Response& response) {
        arrived = true;
        // Holds the answer back for at most 1000 × 10 ms, about 10 seconds, so that the handler
        // ends even if `release` is never set.
        for (int i = 0; i < 1000 && !release; ++i) std::this_thread::sleep_for(10ms);
        response.set_content(R"({"ratings": []})", "application/json");
    });
    write_save("save");
    test::Child child(command({"--server", server.origin(), "--wow", wow.string()}), env());
    for (int i = 0; i < 3000 && !arrived; ++i) std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(arrived);
    child.signal(SIGINT);
    auto result = child.finish(15s);
    // Set only after finish(), so the command has to give up a request that is still unanswered.
    // Setting it earlier would let the upload complete, and the test would no longer cover an
    // interrupted request.
    release = true;
    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.status, 0);
    // The missing confirmation line shows that the interrupted upload was not reported as done.
    EXPECT_EQ(result.out, "Synchronisation active · " + path_text(save) + "\n");
    EXPECT_EQ(result.err, "");
    EXPECT_TRUE(leftovers().empty());
}

}  // namespace
}  // namespace korvalt
