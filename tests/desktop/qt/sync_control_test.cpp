// The sync control of the main window against the reference service on loopback:
// choosing the game folder and the account, windows.json, pairing through a scripted
// browser, the sync loop's statuses on the status line, suspending, automatic starts,
// background mode and the close rules. Dialogs are answered by script.
#include <QApplication>
#include <QDir>
#include <QPointer>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/instance.hpp"
#include "platform/program.hpp"
#include "platform/startup.hpp"
#include "service/reference_service.hpp"
#include "sync/crypto.hpp"
#include "sync/device_token.hpp"
#include "sync/paths.hpp"
#include "tests/support/app_test.hpp"
#include "tests/support/pairing_stand_in.hpp"
#include "tests/support/sample_game.hpp"
#include "tests/support/temp_dir.hpp"
#include "windows_app/core/settings.hpp"
#include "windows_app/core/sync_worker.hpp"
#include "windows_app/qt/app.hpp"

using namespace korvalt::desktop;
namespace fs = std::filesystem;
using korvalt::test::confirmed_status;
using korvalt::test::make_game;
using korvalt::test::read_file;
using korvalt::test::save_of;
using korvalt::test::shown_path;
using korvalt::test::write_file;

namespace {

// These texts are compared whole with the status line, down to the single ellipsis character, so a
// change of wording in the window has to be made here as well.
const QString IDLE_TEXT = "Associez votre compte Discord pour commencer.";
const QString CONNECTING = "Connexion au serveur Korvalt…";
const QString SUSPENDED = "Synchronisation suspendue.";
// The account folder written with the system's separator: WTF\Account on Windows,
// WTF/Account here.
const QString WRONG_ACCOUNT =
    QString("Choisissez le dossier SavedVariables du bon compte dans WTF%1Account.")
        .arg(QDir::separator());

// How the default browser answers the pairing page: confirms it on the service as a
// person would, leaves it unanswered, or cannot be opened at all.
enum class Mode { confirm, ignore, fail };

}  // namespace

// Each case prepares game folders and settings under the temporary directory, scripts the browser
// and dialog answers, calls open(), then clicks the real buttons. statuses_ keeps the history of
// the status line, so a case can check short-lived texts as well as the one left at the end.
class SyncControlTest : public korvalt::test::AppTest {
    Q_OBJECT

    QStringList statuses_;

    // The window reads this file when it starts and writes it once a connection has settled both
    // the folder and the account.
    fs::path settings_file() const { return data() / "windows.json"; }

    // Looks a token up without creating one; a case that wants one made passes true as the fourth
    // argument of device_token. An empty result therefore shows that the window has left no token
    // behind.
    std::optional<std::string> stored_token(const fs::path& save) {
        return korvalt::device_token(origin(), korvalt::path_text(save), false, false, data());
    }

    // A device token for `save` that the service knows as paired.
    std::string paired_token(const fs::path& save) {
        return korvalt::test::paired_token(*service_, save, data());
    }

    // Must run before open(), since the settings are read at start. Without a save the window
    // knows its folder but does not start synchronising; with one it starts at once.
    void store_settings(const fs::path& wow, const std::optional<fs::path>& save) {
        if (save) {
            write_settings(data(), wow, *save);
        } else {
            // The path goes into the JSON as it is, so it must contain no quote and no backslash.
            // Non-ASCII letters may stay as plain UTF-8.
            write_file(settings_file(), "{\"wow\": \"" + korvalt::path_text(wow) + "\"}");
        }
    }

    // Replaces the answer for every page opened from now on. The lambda keeps the bare address of
    // the service and does not own it, so service_ must be set before this call and must still
    // exist whenever a page is confirmed.
    void browse(Mode mode) {
        browser_->on_open = [mode, service = service_.get()](const std::string& url) {
            if (mode == Mode::fail) return false;
            if (mode == Mode::confirm) korvalt::test::confirm_pairing(*service, url);
            return true;
        };
    }

    // Opens the window and records every text of its status line from then on.
    App& open(bool background = false, bool packaged = false) {
        // The history is per launch: a case that closes the window and opens it again finds only
        // the texts of the second run, and can compare the list from its first entry.
        statuses_.clear();
        AppTest::open(environment(packaged), background);
        connect(&app_->status, &ObservableText::changed, this,
                [this](const QString& value) { statuses_ << value; });
        // The text already on show was set before the connection existed, so it is entered by hand
        // as the first entry: IDLE_TEXT after a plain start, CONNECTING when a stored save has
        // started the sync.
        statuses_ << app_->status.get();
        return *app_;
    }

    // The event is delivered to the button itself and not through the screen, so it also reaches a
    // button whose window is hidden, as the first case needs after closing the window.
    void click(QWidget* button) { QTest::mouseClick(button, Qt::LeftButton); }

    // The controls of the idle state of the sync control.
    void check_idle() {
        // A failed check here returns from this helper only. Qt Test marks the case as failed, but
        // the calling slot goes on with its next line.
        QVERIFY(!app_->syncing());
        QCOMPARE(w().connect->text(), QString("Connecter Discord"));
        QCOMPARE(w().connect->button_style(), ButtonStyle::Discord);
        QVERIFY(!w().connect->icon().isNull());
        QVERIFY(w().folder->isEnabled());
    }
    // ... and of the running one.
    void check_running() {
        // The same button now suspends, so its text, style and icon all change. With the folder
        // button disabled, the game folder cannot be switched by it under a running sync.
        QVERIFY(app_->syncing());
        QCOMPARE(w().connect->text(), QString("Suspendre"));
        QCOMPARE(w().connect->button_style(), ButtonStyle::Gold);
        QVERIFY(w().connect->icon().isNull());
        QVERIFY(!w().folder->isEnabled());
    }

    // Searches the whole history, so a text that has already been replaced still counts, and one
    // from an earlier run in the same window satisfies the wait at once. Events are handled while
    // it waits; false means the deadline has passed.
    bool wait_status(const QRegularExpression& pattern) {
        return QTest::qWaitFor([&] { return !statuses_.filter(pattern).isEmpty(); }, DEADLINE_MS);
    }
    // Here an entry must equal the text completely, whereas the overload with a pattern is content
    // with a match anywhere in an entry.
    bool wait_status(const QString& value) {
        return QTest::qWaitFor([&] { return statuses_.contains(value); }, DEADLINE_MS);
    }

  private slots:
    void initTestCase() { start_session(); }
    // Qt Test calls this before each test function and again before each row of its data table.
    // Confirming is the default answer; a case that needs another calls browse() again before it
    // connects.
    void init() {
        start_case();
        browse(Mode::confirm);
    }
    // Qt Test calls this after a failed case too, so a check that returns early still gets its
    // clean-up.
    void cleanup() { end_case(); }

    void first_connection_then_suspend_and_restart() {
        // Non-ASCII in the game folder and beyond the BMP in the account name, as
        // windows.json must escape them.
        const fs::path install = *temp_ / "games" / fs::u8path("Wörld of Warcraft");
        // The game lies in _forever_, one level below the folder given to the dialog, so the
        // window has to find it there by itself. With a single account it can also settle the save
        // without a second dialog.
        const fs::path game_dir = make_game(install / "_forever_", {"H🎮ROS"});
        const fs::path save = save_of(game_dir, "H🎮ROS");
        // Kept so that the end of the first sync can be recognised by the addon's Online.lua
        // having been rewritten.
        const std::string before = read_file(game_dir / "Interface/AddOns/Korvalt/Online.lua");
        dialogs_->folders = {shown_path(install)};  // the installation folder

        open();
        QCOMPARE(app_->status.get(), IDLE_TEXT);
        check_idle();
        click(w().connect);

        QCOMPARE(dialogs_->asked.size(), std::size_t(1));
        QCOMPARE(dialogs_->asked[0].title, QString("Choisir le dossier de WoW Forever"));
        QCOMPARE(app_->wow(), game_dir);
        QCOMPARE(app_->location.get(), "Dossier WoW · " + shown_path(game_dir));
        check_running();
        // Read straight after the click, with no events handled in between: the click itself must
        // set this text and not leave it to the worker.
        QCOMPARE(app_->status.get(), CONNECTING);
        const std::string root = temp_->path().string();
        QCOMPARE(QString::fromStdString(read_file(settings_file())),
                 QString::fromStdString("{\"wow\": \"" + root +
                                        "/games/W\\u00f6rld of Warcraft/_forever_\", \"save\": \"" +
                                        root +
                                        "/games/W\\u00f6rld of Warcraft/_forever_/WTF/Account/"
                                        "H\\ud83c\\udfaeROS/SavedVariables/Korvalt.lua\"}"));

        QVERIFY(wait_status(confirmed_status()));
        QCOMPARE(statuses_.mid(0, 4),
                 (QStringList{IDLE_TEXT, CONNECTING, BROWSER_TEXT, ACTIVE_TEXT}));
        // The fifth entry is the confirmation, whose wording is matched by pattern above. Exactly
        // five means that no text was repeated and nothing else was shown in between.
        QVERIFY2(statuses_.size() == 5, qPrintable(statuses_.join(" / ")));
        const auto opened = browser_->seen();
        QCOMPARE(opened.size(), std::size_t(1));
        QVERIFY(opened[0].starts_with(origin() + "/pair?code="));
        const auto token = stored_token(save);
        QVERIFY(token);
        // The service files uploads under the SHA-256 of the device token, so the lookup proves
        // both that the stored token was the one used and that the save arrived byte for byte.
        QCOMPARE(service_->last_upload(korvalt::sha256_hex(*token)), read_file(save));
        QVERIFY(read_file(game_dir / "Interface/AddOns/Korvalt/Online.lua") != before);
        check_running();

        // Closing while it syncs only hides the window.
        root_->close();
        QVERIFY(!app_->has_quit());
        QVERIFY(!root_->isVisible());
        QVERIFY(app_->syncing());

        // Suspending has two steps: the stopping text appears at once, and the suspended text and
        // the idle controls only follow when the worker has ended. Hence the direct check first
        // and wait_idle() after it.
        click(w().connect);
        QCOMPARE(app_->status.get(), QString("Arrêt de la synchronisation…"));
        QVERIFY(wait_idle());
        QCOMPARE(app_->status.get(), SUSPENDED);
        check_idle();

        // Connecting again goes straight to the sync loop: the device is paired.
        click(w().connect);
        check_running();
        // Counts two confirmations because the history still holds the one from the first run;
        // wait_status() would find that and return before the second sync had done anything.
        QVERIFY(QTest::qWaitFor([&] { return statuses_.filter(confirmed_status()).size() == 2; },
                                DEADLINE_MS));
        QCOMPARE(browser_->seen().size(), std::size_t(1));
        click(w().connect);
        QVERIFY(wait_idle());

        // The next launch synchronises with the stored settings, without pairing.
        const std::string settings = read_file(settings_file());
        close_app();
        open();
        check_running();
        QCOMPARE(app_->save(), save);
        QVERIFY(wait_status(confirmed_status()));
        QCOMPARE(statuses_.mid(0, 2), (QStringList{CONNECTING, ACTIVE_TEXT}));
        QCOMPARE(browser_->seen().size(), std::size_t(1));
        // One upload for each of the three runs: the first connection, the restart after
        // suspending and the new launch.
        QCOMPARE(service_->upload_count(), std::size_t(3));
        QCOMPARE(read_file(settings_file()), settings);

        // Closing after "Suspendre", before the worker has ended, quits.
        click(w().connect);
        // No events are handled between the click and this line, so the worker's end cannot have
        // been reported yet. The request to suspend alone must turn closing from hiding into
        // quitting.
        root_->close();
        QVERIFY(app_->has_quit());
        // The window is deleted while events are handled and not inside close(), so the pointer is
        // polled until it turns null.
        QTRY_VERIFY(root_.isNull());
    }

    // The game folder chooser opens at the game folder, or the nearest folder above it.
    void the_game_chooser_opens_at_the_game_folder() {
        const fs::path games = *temp_ / "games";
        fs::create_directories(games / "plain");
        // In the second pair neither _forever_ nor the two folders above it exist, so the walk
        // upwards ends at the games folder.
        const std::pair<fs::path, fs::path> cases[] = {
            {games / "plain", games / "plain"},
            {games / "gone" / "World of Warcraft" / "_forever_", games},
        };
        for (const auto& [wow, start] : cases) {
            write_file(settings_file(), "{\"wow\": \"" + wow.string() + "\"}");
            // An empty answer cancels the dialog, so only the place where it opened is under test.
            dialogs_->folders.push_back(std::nullopt);
            open();
            click(w().folder);
            QCOMPARE(dialogs_->asked.size(), std::size_t(1));
            QCOMPARE(dialogs_->asked[0].title, QString("Choisir le dossier de WoW Forever"));
            QCOMPARE(dialogs_->asked[0].start, shown_path(start));
            close_app();
            // The dialogs outlive the window, so the list is emptied for the next round, which
            // again expects exactly one question.
            dialogs_->asked.clear();
        }
    }

    // The game folder is looked for only when the settings name none, and then beside
    // the window: it is up and answers while the search takes its time (a Steam library
    // on a sleeping disk), and shows the folder once found, unless the player has
    // chosen one meanwhile.
    void the_game_folder_is_looked_for_beside_the_window_data() {
        QTest::addColumn<QString>("settings");
        QTest::newRow("a folder stored") << "stored";
        QTest::newRow("none stored") << "none";
        QTest::newRow("one chosen during the search") << "chosen";
    }
    void the_game_folder_is_looked_for_beside_the_window() {
        QFETCH(QString, settings);
        const fs::path stored = make_game(games() / "stored", {"A"});
        const fs::path found = make_game(games() / "found", {"A"});
        const fs::path chosen = make_game(games() / "chosen", {"A"});
        if (settings == "stored") store_settings(stored, std::nullopt);
        // Shared by the test and the thread that runs the search; every field is read and written
        // under the mutex.
        struct Search {
            std::mutex mutex;
            std::condition_variable changed;
            int calls = 0;
            bool released = false;
            bool returned = false;
            bool held_to_the_deadline = false;
            std::thread::id thread;
        };
        // Shared ownership, because the search may still be waiting on another thread when a
        // failed check has already left this function and destroyed its locals.
        auto search = std::make_shared<Search>();
        const auto release = [search] {
            const std::lock_guard hold(search->mutex);
            search->released = true;
            search->changed.notify_all();
        };
        // A failed check returns from the function at once and would skip the call further down.
        // The destructor frees the search on that path too, so it does not sit out the deadline.
        // Releasing twice does no harm.
        struct ReleaseAtEnd {
            std::function<void()> release;
            ~ReleaseAtEnd() { release(); }
        } at_end{release};
        // Takes the lock for the length of one look and hands back a copy, so no reference to
        // guarded data leaves it.
        const auto seen = [search](auto what) {
            const std::lock_guard hold(search->mutex);
            return what(*search);
        };
        Environment env = environment();
        // Stands in for a slow disk: it notes the call and its thread, then blocks until released.
        // wait_for gives up the mutex while it waits, which lets the test look and release, and it
        // returns false only when the deadline has passed unreleased.
        env.find_game = [search, found] {
            std::unique_lock hold(search->mutex);
            ++search->calls;
            search->thread = std::this_thread::get_id();
            search->changed.notify_all();
            search->held_to_the_deadline = !search->changed.wait_for(
                hold, std::chrono::milliseconds(DEADLINE_MS), [&] { return search->released; });
            search->returned = true;
            return found;
        };

        // Uses the base class directly because the environment carries the scripted search. The
        // status history is therefore not recorded in this case.
        AppTest::open(std::move(env));
        if (settings == "stored") {
            QCOMPARE(app_->wow(), stored);
            QCOMPARE(app_->location.get(), "Dossier WoW · " + shown_path(stored));
        } else {
            // Waits until the search is known to be blocked, so that the checks and the click
            // below really take place while it is under way.
            QVERIFY(QTest::qWaitFor([&] { return seen([](Search& s) { return s.calls == 1; }); },
                                    DEADLINE_MS));
            QCOMPARE(app_->location.get(), QString("Dossier WoW Forever à sélectionner."));
            if (settings == "chosen") {
                dialogs_->folders = {shown_path(chosen)};
                click(w().folder);
                QCOMPARE(app_->wow(), chosen);
            }
        }
        release();
        if (settings == "none") {
            QTRY_COMPARE_WITH_TIMEOUT(app_->location.get(), "Dossier WoW · " + shown_path(found),
                                      DEADLINE_MS);
            QCOMPARE(app_->wow(), found);
        } else {
            if (settings == "chosen") {
                // The late answer has to exist before it can be shown to be ignored, so the search
                // must have returned before the pause begins.
                QVERIFY(QTest::qWaitFor([&] { return seen([](Search& s) { return s.returned; }); },
                                        DEADLINE_MS));
            }
            QTest::qWait(500);  // room for the answer of a search to be handled
            app_->refresh();
            const fs::path kept = settings == "stored" ? stored : chosen;
            QCOMPARE(app_->wow(), kept);
            QCOMPARE(app_->location.get(), "Dossier WoW · " + shown_path(kept));
        }
        QCOMPARE(seen([](Search& s) { return s.calls; }), settings == "stored" ? 0 : 1);
        // The release comes only after the window has opened and been used. Had opening or the
        // click waited for the search, it would have run into its deadline and set this flag.
        QVERIFY(!seen([](Search& s) { return s.held_to_the_deadline; }));
        if (settings != "stored")
            QVERIFY(seen([](Search& s) { return s.thread; }) != std::this_thread::get_id());
    }

    void connecting_settles_game_folder_and_account_data() {
        QTest::addColumn<QStringList>("answers");  // relative to the games folder; "-" cancels
        QTest::addColumn<QString>("status");       // the status line afterwards
        QTest::addColumn<QString>("save");         // relative; empty: no save
        // Games: "one" (an installation folder with one account), "two" (_forever_ with
        // accounts A and B), "none" (no account), "plain" (no addon), "other" (a second
        // game with an account B); "link" points at B's SavedVariables of "two".
        const QString b = "two/WTF/Account/B/SavedVariables";
        QTest::newRow("game chooser cancelled") << QStringList{"-"} << IDLE_TEXT << "";
        QTest::newRow("folder without the addon")
            << QStringList{"plain"}
            << "Installez d’abord Korvalt pour WoW Forever, puis sélectionnez son dossier de jeu."
            << "";
        QTest::newRow("installation folder, one account")
            << QStringList{"one"} << CONNECTING
            << "one/_forever_/WTF/Account/A/SavedVariables/Korvalt.lua";
        QTest::newRow("no account")
            << QStringList{"none"}
            << "Compte WoW introuvable. Vérifiez le dossier _forever_ ou ouvrez le jeu une "
               "première fois."
            << "";
        QTest::newRow("account chooser cancelled") << QStringList{"two", "-"} << IDLE_TEXT << "";
        // The right account but one level too high: the choice must be the SavedVariables folder
        // and is not corrected to it.
        QTest::newRow("an account folder itself")
            << QStringList{"two", "two/WTF/Account/B"} << WRONG_ACCOUNT << "";
        // The other game has an account of the same name, so a comparison of the account name
        // alone would wrongly accept this folder.
        QTest::newRow("SavedVariables of another game")
            << QStringList{"two", "other/WTF/Account/B/SavedVariables"} << WRONG_ACCOUNT << "";
        QTest::newRow("account B") << QStringList{"two", b} << CONNECTING << b + "/Korvalt.lua";
        // The save is expected under its real path and not under the link, so both ways of
        // choosing the folder lead to the same stored settings.
        QTest::newRow("account B through a link")
            << QStringList{"two", "link"} << CONNECTING << b + "/Korvalt.lua";
    }
    void connecting_settles_game_folder_and_account() {
        QFETCH(QStringList, answers);
        QFETCH(QString, status);
        QFETCH(QString, save);
        const fs::path games = *temp_ / "games";
        make_game(games / "one/_forever_", {"A"});
        make_game(games / "two", {"A", "B"});
        make_game(games / "none", {});
        make_game(games / "other", {"B"});
        // This folder has an account but no addon, so its row can only end with the request to
        // install Korvalt and not with the one about a missing account.
        fs::create_directories(games / "plain/WTF/Account/A/SavedVariables");
        fs::create_directory_symlink(games / "two/WTF/Account/B/SavedVariables", games / "link");
        for (const QString& answer : answers) {
            if (answer == "-") {
                dialogs_->folders.push_back(std::nullopt);
            } else {
                dialogs_->folders.push_back(shown_path(games / answer.toStdString()));
            }
        }
        // With the page left unanswered the pairing stays pending, and the window is still running
        // while the settings are checked.
        browse(Mode::ignore);

        open();
        click(w().connect);
        QCOMPARE(app_->status.get(), status);
        // As many questions as scripted answers: no answer was left over and no dialog was opened
        // beyond them.
        QCOMPARE(dialogs_->asked.size(), static_cast<std::size_t>(answers.size()));
        if (answers.size() == 2) {
            QCOMPARE(dialogs_->asked[1].title,
                     QString("Choisir le dossier SavedVariables de votre compte WoW"));
            QCOMPARE(dialogs_->asked[1].start, shown_path(games / "two/WTF/Account"));
        }
        if (save.isEmpty()) {
            QVERIFY(!app_->save());
            QVERIFY(!fs::exists(settings_file()));
            check_idle();
        } else {
            const fs::path expected = games / save.toStdString();
            QCOMPARE(app_->save(), expected);
            // Five steps up from the save lead to the game folder: from
            // one/_forever_/WTF/Account/A/SavedVariables/Korvalt.lua through SavedVariables, A,
            // Account and WTF to one/_forever_.
            QCOMPARE(
                read_file(settings_file()),
                settings_text(
                    expected.parent_path().parent_path().parent_path().parent_path().parent_path(),
                    expected));
            check_running();
            QVERIFY(wait_status(BROWSER_TEXT));
        }
    }

    void choosing_a_game_folder_alone_stores_nothing() {
        const fs::path games = *temp_ / "games";
        const fs::path first = make_game(games / "first", {"A"});
        const fs::path second = make_game(games / "second", {"A"});
        store_settings(first, save_of(first, "A"));
        const std::string stored = read_file(settings_file());
        open();
        QVERIFY(wait_idle());  // no device token: the automatic start ends at once

        dialogs_->folders = {shown_path(second)};
        click(w().folder);
        QCOMPARE(app_->wow(), second);
        // The save belonged to the first game, so it is dropped along with it. The file keeps the
        // old pair, because only connecting settles a new account and writes.
        QVERIFY(!app_->save());
        QCOMPARE(app_->location.get(), "Dossier WoW · " + shown_path(second));
        QCOMPARE(read_file(settings_file()), stored);
        check_idle();
    }

    void settings_that_cannot_be_written_keep_the_save_for_this_run() {
        const fs::path game_dir = make_game(*temp_ / "games/game", {"A"});
        // A plain file in place of the directory makes every write below it fail, whatever rights
        // the test runs with.
        write_file(data(), "a file where the data directory should be");
        dialogs_->folders = {shown_path(game_dir)};
        open();
        click(w().connect);
        QVERIFY(app_->status.get().contains(shown_path(data())));
        QCOMPARE(app_->save(), save_of(game_dir, "A"));
        // The account is remembered although it could not be stored, but the failed write keeps
        // the sync from starting.
        check_idle();
        QCOMPARE(dialogs_->asked.size(), std::size_t(1));
    }

    void startup_removes_old_leftovers_of_interrupted_writes() {
        const fs::path game_dir = make_game(*temp_ / "games" / "jeu", {"A"});
        store_settings(game_dir, std::nullopt);
        const fs::path old_leftover = data() / "windows.json.0123456789ab.tmp";
        const fs::path live_write = data() / "update-result.json.a1b2c3d4e5f6.tmp";
        write_file(old_leftover, "{\"wow\": \"");
        // Only the age is meant to tell the two files apart: both names have the same form, but a
        // fresh one may belong to a write still in progress and has to stay.
        fs::last_write_time(old_leftover, fs::file_time_type::clock::now() - std::chrono::hours(2));
        write_file(live_write, "{");
        open();
        QVERIFY(!fs::exists(old_leftover));
        QVERIFY(fs::exists(live_write));
        QCOMPARE(app_->wow(), game_dir);  // and windows.json itself is read as ever
    }

    void reading_windows_json_data() {
        QTest::addColumn<QByteArray>("content");  // "-": no file
        QTest::addColumn<bool>("wow");            // the stored game folder is taken
        QTest::addColumn<bool>("save");           // the stored save is taken
        // GAME and SAVE are placeholders, replaced by the real paths once the case has made its
        // folders, which do not exist yet when the rows are built.
        const QByteArray game = "\"GAME\"", file = "\"SAVE\"";
        QTest::newRow("missing") << QByteArray("-") << false << false;
        QTest::newRow("not JSON") << QByteArray("{\"wow\": ") << false << false;
        // The byte 0xFF cannot occur in UTF-8, so the file must be rejected as a whole even though
        // its JSON structure is complete.
        QTest::newRow("not UTF-8") << QByteArray("{\"wow\": \"\xff\"}") << false << false;
        QTest::newRow("not an object") << "[" + game + ", " + file + "]" << false << false;
        // A save counts only together with a game folder: with an unusable one, even a valid save
        // is ignored. The reverse does not hold, as the rows with only the folder show.
        QTest::newRow("wow not a string")
            << QByteArray("{\"wow\": 7, \"save\": ") + file + "}" << false << false;
        QTest::newRow("save without wow") << "{\"save\": " + file + "}" << false << false;
        QTest::newRow("only wow") << "{\"wow\": " + game + "}" << true << false;
        QTest::newRow("save not a string")
            << "{\"wow\": " + game + ", \"save\": null}" << true << false;
        QTest::newRow("both") << "{\"wow\": " + game + ", \"save\": " + file + "}" << true << true;
        QTest::newRow("both, other order, line breaks")
            << "{\n  \"save\": " + file + ",\n  \"wow\": " + game + "\n}\n"
            << true << true;
    }
    void reading_windows_json() {
        QFETCH(QByteArray, content);
        QFETCH(bool, wow);
        QFETCH(bool, save);
        const fs::path game_dir = make_game(*temp_ / "games" / fs::u8path("jeu é"), {"A"});
        const fs::path stored_save = save_of(game_dir, "A");
        if (content != "-") {
            content.replace("GAME", QByteArray::fromStdString(korvalt::path_text(game_dir)));
            content.replace("SAVE", QByteArray::fromStdString(korvalt::path_text(stored_save)));
            write_file(settings_file(), content.toStdString());
        }
        open();
        // Without a stored folder the default one comes from a search beside the window.
        QTRY_COMPARE_WITH_TIMEOUT(app_->wow(), wow ? game_dir : korvalt::default_wow(),
                                  DEADLINE_MS);
        QCOMPARE(app_->save(), save ? std::optional(stored_save) : std::nullopt);
        // A known save starts synchronising at once.
        QCOMPARE(app_->syncing(), save);
        QCOMPARE(app_->location.get(), wow ? "Dossier WoW · " + shown_path(game_dir)
                                           : QString("Dossier WoW Forever à sélectionner."));
    }

    void pairing_that_does_not_end_in_a_sync_data() {
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("stopped_by_user");
        QTest::addColumn<QString>("status");
        QTest::newRow("suspended during the pairing") << int(Mode::ignore) << true << SUSPENDED;
        QTest::newRow("no browser")
            << int(Mode::fail) << false
            << "Impossible d’ouvrir le navigateur par défaut. Sélectionnez « Connecter Discord » "
               "pour réessayer.";
    }
    void pairing_that_does_not_end_in_a_sync() {
        QFETCH(int, mode);
        QFETCH(bool, stopped_by_user);
        QFETCH(QString, status);
        const fs::path game_dir = make_game(*temp_ / "games/game", {"A"});
        store_settings(game_dir, std::nullopt);
        browse(static_cast<Mode>(mode));
        open();
        click(w().connect);
        // The text appears before the browser is tried, so it is also recorded in the row where no
        // browser can be opened.
        QVERIFY(wait_status(BROWSER_TEXT));
        if (stopped_by_user) click(w().connect);
        QVERIFY(wait_idle());
        QCOMPARE(app_->status.get(), status);
        QVERIFY(!statuses_.contains(ACTIVE_TEXT));
        // The suspended text is reserved for a stop by the user; a failure must end with its own
        // message and never pass through this one.
        QCOMPARE(statuses_.count(SUSPENDED), stopped_by_user ? 1 : 0);
        check_idle();
        QCOMPARE(service_->upload_count(), std::size_t(0));
    }

    void unreachable_service_while_connecting() {
        const fs::path game_dir = make_game(*temp_ / "games/game", {"A"});
        store_settings(game_dir, std::nullopt);
        open();
        // Done after opening, so that the window already holds the address of a service that has
        // gone. The page is never confirmed in this case, so the browser script does not touch the
        // deleted service.
        service_.reset();  // nobody listens on its port any more
        click(w().connect);
        QVERIFY(wait_idle());
        const QString action = " Sélectionnez « Connecter Discord » pour réessayer.";
        // The first part describes the network error in words that may vary, so only the closing
        // advice is fixed and something must stand before it.
        QVERIFY2(app_->status.get().endsWith(action) && app_->status.get().size() > action.size(),
                 qPrintable(app_->status.get()));
        QCOMPARE(statuses_.mid(0, 2), (QStringList{IDLE_TEXT, CONNECTING}));
        QCOMPARE(statuses_.size(), 3);
        QVERIFY(browser_->seen().empty());
    }

    void automatic_start_that_cannot_sync_data() {
        QTest::addColumn<bool>("token");
        QTest::addColumn<bool>("background");
        QTest::addColumn<QStringList>("statuses");
        // Without a token the sync loop is never entered, so its active text is missing here; a
        // refused token is only noticed once the loop has asked the service.
        const QStringList no_token{CONNECTING, NO_TOKEN_TEXT};
        const QStringList refused{CONNECTING, ACTIVE_TEXT,
                                  "Appareil non associé. Relancez la connexion à Discord. "
                                  "Relancez la synchronisation pour réessayer."};
        QTest::newRow("no device token") << false << false << no_token;
        QTest::newRow("no device token, background") << false << true << no_token;
        QTest::newRow("device no longer accepted") << true << false << refused;
        QTest::newRow("device no longer accepted, background") << true << true << refused;
    }
    void automatic_start_that_cannot_sync() {
        QFETCH(bool, token);
        QFETCH(bool, background);
        QFETCH(QStringList, statuses);
        const fs::path game_dir = make_game(*temp_ / "games/game", {"A"});
        const fs::path save = save_of(game_dir, "A");
        store_settings(game_dir, save);
        // A token the service has never paired (or has forgotten).
        if (token) korvalt::device_token(origin(), korvalt::path_text(save), false, true, data());

        open(background);
        QVERIFY(wait_idle());
        // The whole list is compared, so an automatic start can neither show the browser text nor
        // open a pairing page by itself.
        QCOMPARE(statuses_, statuses);
        QVERIFY(browser_->seen().empty());
        // Hidden at logon, the program ends with its synchronisation.
        QCOMPARE(app_->has_quit(), background);
        if (background) {
            QTRY_VERIFY(root_.isNull());
        } else {
            check_idle();
            QVERIFY(root_->isVisible());
        }
        // The start changes nothing on disk: a refused token is kept, and a missing one is not
        // created.
        QCOMPARE(stored_token(save).has_value(), token);
    }

    void background_start_without_a_save_quits_at_once_data() {
        QTest::addColumn<bool>("only_wow");
        QTest::newRow("no settings") << false;
        QTest::newRow("game folder only") << true;
    }
    void background_start_without_a_save_quits_at_once() {
        QFETCH(bool, only_wow);
        if (only_wow) store_settings(make_game(*temp_ / "games/game", {"A"}), std::nullopt);
        open(true);
        // Checked without waiting: the decision to quit must already be made when open() returns,
        // since nothing would ever synchronise.
        QVERIFY(app_->has_quit());
        QVERIFY(!app_->syncing());
        QVERIFY(!root_->isVisible());
        QTRY_VERIFY(root_.isNull());
    }

    void show_request_ends_background_mode_for_good() {
        const fs::path game_dir = make_game(*temp_ / "games/game", {"A"});
        const fs::path save = save_of(game_dir, "A");
        store_settings(game_dir, save);
        paired_token(save);
        open(true);
        auto* pump = root_->findChild<EventPump*>("korvalt-pump");
        // The pump has to run while the window is hidden, because requests to show it are picked
        // up in its passes.
        QVERIFY(pump && pump->active());
        QCOMPARE(pump->interval(), std::chrono::milliseconds(150));
        QVERIFY(wait_status(confirmed_status()));
        QVERIFY(!root_->isVisible());
        QVERIFY(app_->background());

        // A later start at logon asks nothing; a later start by the user shows the
        // window at the next pass.
        { korvalt::platform::Instance logon(true); }
        // Runs a pass by hand, so the check does not depend on the timer's next turn.
        app_->refresh();
        QVERIFY(!root_->isVisible());
        { korvalt::platform::Instance later(false); }
        app_->refresh();
        QVERIFY(root_->isVisible());
        QVERIFY(!app_->background());
        QVERIFY(pump->active());

        root_->showMinimized();
        { korvalt::platform::Instance later(false); }
        app_->refresh();
        QVERIFY(!(root_->windowState() & Qt::WindowMinimized));

        // In background mode the end of the sync would quit the program. Once the window has been
        // asked for, suspending must leave it open like any other.
        click(w().connect);
        QVERIFY(wait_idle());
        QCOMPARE(app_->status.get(), SUSPENDED);
        QVERIFY(!app_->has_quit());
        QVERIFY(root_);
    }

    // The logon option for real: the autostart entry under XDG_CONFIG_HOME.
    void logon_option_writes_and_removes_the_autostart_entry() {
        const fs::path entry = korvalt::platform::startup_shortcut();
        QCOMPARE(entry, *temp_ / "session/config/autostart/Korvalt Sync.desktop");
        // Removes the folder too, so writing the entry has to create it first.
        fs::remove_all(entry.parent_path());
        open(false, true);
        auto* box = w().startup_button;
        QVERIFY(box->isEnabled() && !box->isChecked());
        root_->activateWindow();
        // A widget has the keyboard focus only in the active window, so without this wait the
        // focus checks below could fail for reasons of timing.
        QVERIFY(QTest::qWaitForWindowActive(root_));

        // From the keyboard: the focus stays on the box while the entry is written,
        // and a second toggle meanwhile is ignored.
        box->setFocus(Qt::TabFocusReason);
        QTest::keyClick(box, Qt::Key_Space);
        // The change is carried out beside the window: it is still under way when the key press
        // returns, which gives the second press something to meet.
        QVERIFY(app_->logon_option().changing());
        // The box stays enabled during the change because disabling it would make Qt move the
        // focus elsewhere.
        QVERIFY(box->isEnabled() && box->hasFocus());
        QTest::keyClick(box, Qt::Key_Space);
        QVERIFY(box->isChecked() && app_->startup.get());
        QTRY_VERIFY(!app_->logon_option().changing());
        QVERIFY(box->hasFocus());
        QVERIFY(box->isChecked() && app_->startup.get());
        QCOMPARE(read_file(entry),
                 korvalt::platform::autostart_entry(korvalt::platform::program_path()));

        click(box);
        QTRY_VERIFY(!app_->logon_option().changing());
        QVERIFY(!fs::exists(entry));
        QVERIFY(!box->isChecked());

        // Clearing when the entry has gone meanwhile is no failure.
        click(box);
        QTRY_VERIFY(!app_->logon_option().changing());
        fs::remove(entry);
        click(box);
        QTRY_VERIFY(!app_->logon_option().changing());
        QVERIFY(!box->isChecked());
        QCOMPARE(app_->status.get(), IDLE_TEXT);
        // Only the opening text is in the history: none of the changes, nor the removal of an
        // entry already gone, wrote anything to the status line.
        QCOMPARE(statuses_, QStringList{IDLE_TEXT});
    }

    void logon_option_failure_resets_the_box() {
        const fs::path entry = korvalt::platform::startup_shortcut();
        fs::remove_all(entry.parent_path());
        write_file(entry.parent_path(), "a file where the autostart folder should be");
        open(false, true);
        auto* box = w().startup_button;
        click(box);
        QTRY_VERIFY(!app_->logon_option().changing());
        // The box was ticked by the click and has to be cleared again, together with the value
        // behind it, so that both match the disk.
        QVERIFY(!box->isChecked() && !app_->startup.get());
        const QString prefix = "Impossible de modifier le démarrage automatique. ";
        QVERIFY2(app_->status.get().startsWith(prefix) && app_->status.get().size() > prefix.size(),
                 qPrintable(app_->status.get()));
        fs::remove(entry.parent_path());
    }

    void logon_option_shows_the_entry_outside_packaged_mode() {
        const fs::path entry = korvalt::platform::startup_shortcut();
        write_file(entry, "[Desktop Entry]\n");
        // Without packaged mode the box only reports: it is ticked because the entry exists, but
        // cannot be used to change it.
        open();
        QVERIFY(!w().startup_button->isEnabled());
        QVERIFY(w().startup_button->isChecked());
        fs::remove(entry);
    }

    void ranked_button_opens_one_ranked_window() {
        const QString no_token = "Connecte Discord pour ouvrir une session classée.";
        // No save chosen yet.
        open();
        click(w().ranked);
        QCOMPARE(app_->status.get(), no_token);
        QVERIFY(app_->ranked() == nullptr);
        close_app();

        // A save without a token file: none is created.
        const fs::path game_dir = make_game(*temp_ / "games" / "_forever_", {"ACCOUNT"});
        const fs::path save = save_of(game_dir, "ACCOUNT");
        store_settings(game_dir, save);
        open();
        QVERIFY(wait_idle());
        click(w().ranked);
        QCOMPARE(app_->status.get(), no_token);
        QVERIFY(app_->ranked() == nullptr);
        QVERIFY(!stored_token(save));
        close_app();

        // A token file that cannot be read: its message.
        const fs::path file = korvalt::token_path(origin(), korvalt::path_text(save), data());
        // A single byte that is not valid UTF-8 makes the file present but unreadable, which must
        // give a different message from a missing one.
        write_file(file, "\xff");
        open();
        QVERIFY(wait_idle());
        click(w().ranked);
        QCOMPARE(app_->status.get(), QString::fromStdString("Jeton d’appareil illisible : " +
                                                            korvalt::path_text(file)));
        QVERIFY(app_->ranked() == nullptr);
        close_app();
        fs::remove(file);

        // Paired: one window, with its own taskbar button (no parent), brought back
        // however it was left.
        paired_token(save);
        open();
        click(w().ranked);
        // A guarded pointer, which turns null when the window is deleted and so lets the case tell
        // closed from hidden.
        QPointer<RankedWindow> ranked = app_->ranked();
        QVERIFY(ranked);
        QVERIFY(ranked->isVisible());
        QCOMPARE(ranked->parentWidget(), nullptr);
        QCOMPARE(ranked->status.get(), QString("Connexion à Korvalt…"));
        ranked->showMinimized();
        click(w().ranked);
        QCOMPARE(app_->ranked(), ranked.data());
        QVERIFY(!(ranked->windowState() & Qt::WindowMinimized));
        ranked->hide();
        click(w().ranked);
        QVERIFY(ranked->isVisible());

        // Closed, it is gone; the next press opens a fresh one.
        ranked->close();
        // Closing must delete the window and not just hide it; the deletion needs a turn of the
        // event loop, hence the retry.
        QTRY_VERIFY(ranked.isNull());
        click(w().ranked);
        QVERIFY(app_->ranked() != nullptr);
        QVERIFY(app_->ranked() != ranked.data());

        // It goes with the main window.
        ranked = app_->ranked();
        close_app();
        // No retry here: the ranked window must already be gone when close_app() returns.
        QVERIFY(ranked.isNull());
    }
};

// Creates the application object and runs the private slots in the order they are declared. The
// .moc file below supplies the meta-object code that Q_OBJECT needs for a class defined in a
// source file, and it has to follow the class.
QTEST_MAIN(SyncControlTest)
#include "sync_control_test.moc"
