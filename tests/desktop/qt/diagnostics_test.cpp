// What the program leaves for support, through the main window: the diagnostics report
// (from the window and from the icon's menu, read-only plain text, copied whole, the
// journals' folder opened), the word at the next start after a crash (once, a notice
// when started at logon), and a journal that a whole session of pairing, sync, ranked
// window and update leaves without any secret.
#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTest>
#include <memory>

#include "journal/journal.hpp"
#include "service/reference_service.hpp"
#include "sync/crypto.hpp"
#include "sync/device_token.hpp"
#include "sync/diagnostics.hpp"
#include "sync/paths.hpp"
#include "tests/support/app_test.hpp"
#include "tests/support/built_paths.hpp"
#include "tests/support/pairing_stand_in.hpp"
#include "tests/support/sample_game.hpp"
#include "tests/support/temp_dir.hpp"
#include "updates/staging.hpp"
#include "windows_app/qt/app.hpp"
#include "windows_app/qt/diagnostics_dialog.hpp"
#include "windows_app/qt/ranked_window.hpp"

using namespace korvalt::desktop;
namespace fs = std::filesystem;
using korvalt::test::confirmed_status;
using korvalt::test::read_file;
using korvalt::test::shown_path;
using korvalt::test::write_file;

namespace {

const QString CRASHED =
    "Korvalt Sync s’est arrêté de façon inattendue lors de sa dernière utilisation.";

}  // namespace

class DiagnosticsTest : public korvalt::test::AppTest {
    Q_OBJECT

    QStringList statuses_;

    fs::path releases() const { return *temp_ / "releases"; }
    fs::path crashes() const { return data() / korvalt::CRASHES_FOLDER; }
    void click(QWidget* widget) { QTest::mouseClick(widget, Qt::LeftButton); }

  private slots:
    void initTestCase() { start_session(); }
    // Runs before each test. The releases folder is emptied so that the release one test publishes
    // is not there for the next, and it exists before the service is started on it.
    void init() {
        fs::remove_all(releases());
        fs::create_directories(releases());
        korvalt::service::ServiceOptions options;
        options.releases_dir = releases();
        start_case(options);
    }
    void cleanup() {
        end_case();
        // Done here rather than at the end of a test, because a failed check returns from the test
        // at once and would leave the journal open for the next one.
        korvalt::journal::close();
    }

    void the_report_shows_what_is_shared_and_copies_it() {
        // A journal line with markup and a line end in it: shown as the text it is.
        QVERIFY(korvalt::journal::open(data(), korvalt::DESKTOP_JOURNAL));
        // The text holds a real line end. The report is expected to show it as a backslash and an
        // "n", so that one journal entry stays on one line.
        korvalt::journal::info("test", "réponse <b>du serveur</b>\nen deux lignes");
        open();

        // Last in the window and in the keyboard's order, after the update button.
        w().update_button->setFocus();
        // Focus may arrive only after the window system has answered, so it is waited for before
        // the Tab key is sent.
        QTRY_VERIFY(w().update_button->hasFocus());
        QTest::keyClick(root_, Qt::Key_Tab);
        QVERIFY(w().report->hasFocus());
        QCOMPARE(w().report->text(), QString("Rapport de diagnostic…"));
        QVERIFY(app_->tray().menu()->actions().contains(app_->commands().report));

        click(w().report);
        // The QPointer turns null when the dialog is destroyed, which is how the end of this test
        // sees that closing also deletes it.
        QPointer<DiagnosticsDialog> dialog = app_->report_dialog();
        QVERIFY(dialog);
        QVERIFY(QTest::qWaitForWindowExposed(dialog));
        // The dialog can be on screen before its report is complete, so the text is read only once
        // ready() holds.
        QTRY_VERIFY_WITH_TIMEOUT(dialog->ready(), DEADLINE_MS);
        const QString report = dialog->text()->toPlainText();
        QVERIFY(report.startsWith("Rapport de diagnostic de Korvalt Sync\n"));
        QVERIFY2(report.contains("Dossier de données : " + shown_path(data()) + "\n"),
                 qPrintable(report));
        QVERIFY(report.contains("test: réponse <b>du serveur</b>\\nen deux lignes\n"));
        QVERIFY(report.contains("Interface : Qt "));
        QVERIFY(dialog->text()->isReadOnly());
        QCOMPARE(dialog->text()->document()->toPlainText(), report);
        // Kept to be looked at.
        const fs::path shots = fs::path(korvalt::test::built::SOURCE_DIR) / "build/screenshots";
        fs::create_directories(shots);
        dialog->grab().save(QString::fromStdString((shots / "diagnostics.png").string()));

        // From the menu: the same dialog comes forward, never a second one.
        app_->commands().report->trigger();
        QCOMPARE(app_->report_dialog(), dialog.data());

        // Emptied first, so that the text found afterwards can only come from the copy button.
        QGuiApplication::clipboard()->clear();
        click(dialog->copy_button());
        QCOMPARE(QGuiApplication::clipboard()->text(), report);
        QCOMPARE(dialog->note()->text(), QString("Rapport copié."));

        click(dialog->folder_button());
        const auto opened = browser_->seen();
        QCOMPARE(opened.size(), std::size_t(1));
        QCOMPARE(opened[0], "dossier:" + korvalt::path_text(data() / "logs"));

        // Closed from the keyboard.
        dialog->close_button()->setFocus();
        QTest::keyClick(dialog->close_button(), Qt::Key_Return);
        QTRY_VERIFY(dialog.isNull());
    }

    void a_crash_is_told_once_at_the_next_start() {
        write_file(crashes() / "crash-01766000000-42.txt", "rapport de plantage");
        // The answer is queued before the start, because the question comes up while the program
        // is starting. A yes leads to the report dialog.
        dialogs_->yes_no = {true};
        open();
        QTRY_COMPARE_WITH_TIMEOUT(dialogs_->questions.size(), std::size_t(1), DEADLINE_MS);
        QVERIFY(dialogs_->questions[0].text.startsWith(CRASHED + "\n\n"));
        QTRY_VERIFY(app_->report_dialog() != nullptr);
        QTRY_VERIFY_WITH_TIMEOUT(app_->report_dialog()->ready(), DEADLINE_MS);
        QVERIFY(app_->report_dialog()->text()->toPlainText().contains(
            "Rapports de plantage : 1 (crash-01766000000-42.txt)"));

        // The next start has nothing more to say.
        close_app();
        open();
        // There is no event to wait for when nothing should happen, so the event loop runs for 200
        // ms. The count of 1 is the question from the first start.
        QTest::qWait(200);
        QCOMPARE(dialogs_->questions.size(), std::size_t(1));
    }

    void a_crash_at_logon_is_a_notice() {
        write_file(crashes() / "crash-01766000000-42.txt", "rapport de plantage");
        // A save to stay for, hidden at logon, and a notification area.
        const fs::path game = korvalt::test::make_game(games() / "_forever_", {"HELENE"});
        write_settings_for(game);
        Environment env = environment();
        env.tray_available = [] { return true; };
        // The second argument starts the program hidden, as at logon. The notification area is
        // declared available above, so the result does not depend on the machine running the test.
        open(std::move(env), true);
        QVERIFY(!app_->has_quit());
        QVERIFY(dialogs_->questions.empty());
        // Told through the icon: the crash is told of, and no box waits for the player.
        QVERIFY(app_->tray().icon() != nullptr);
        // Once told, the crash is no longer listed as untold, which keeps the next start from
        // repeating it.
        QVERIFY(korvalt::untold_crashes(data()).empty());
    }

    // Goes through pairing, sync, the ranked window and an update in one run, then searches the
    // journal twice: for a line from each stage, and for the secrets those stages handled. Without
    // the first search, an empty journal would pass.
    void a_whole_session_leaves_no_secret_in_the_journal() {
        QVERIFY(korvalt::journal::open(data(), korvalt::DESKTOP_JOURNAL));
        const fs::path game = korvalt::test::make_game(games() / "_forever_", {"HELENE"});
        const fs::path save = korvalt::test::save_of(game, "HELENE");
        // A recognisable marker inside the save, searched for at the end to show that its contents
        // were not journalled.
        write_file(save, "KorvaltDB = { CONTENU_SECRET_DE_LA_SAUVEGARDE = 7 }\n");
        fs::last_write_time(save, fs::file_time_type::clock::now() - std::chrono::minutes(1));
        dialogs_->folders = {shown_path(game)};
        // Stands in for the player: opening the pairing link confirms the pairing on the service
        // at once.
        browser_->on_open = [service = service_.get()](const std::string& url) {
            return korvalt::test::confirm_pairing(*service, url);
        };
        // A release to find and stage.
        write_file(releases() / "Korvalt-Sync-0.1.13-Windows-x64.msi", std::string(50000, 'k'));
        write_file(*temp_ / "program", "the program's own executable");
        std::vector<fs::path> handed_over;
        Environment env = environment(true);
        env.program = *temp_ / "program";
        // Pushed an hour away so that the search for an update comes from the button clicked
        // below, not from the timer.
        env.intervals.first_update_check = std::chrono::hours(1);
        // Only records the staging folder, so no installer is started by the test.
        env.launch_update = [&handed_over](const fs::path& staging) {
            handed_over.push_back(staging);
        };

        // Pairing and the first sync.
        open(std::move(env));
        statuses_.clear();
        // Every status is collected, since the confirmed one may be replaced before a periodic
        // look at the current text would catch it.
        connect(&app_->status, &ObservableText::changed, this,
                [this](const QString& value) { statuses_ << value; });
        click(w().connect);
        QVERIFY(QTest::qWaitFor([&] { return !statuses_.filter(confirmed_status()).isEmpty(); },
                                DEADLINE_MS));
        // Read back after the confirmed sync, when the token exists. The real value is needed to
        // search the journal for it.
        const std::string token =
            *korvalt::device_token(origin(), korvalt::path_text(save), false, false, data());
        const std::string code = korvalt::test::pairing_code(browser_->seen().at(0));

        // The ranked window, opened, answered once, closed.
        click(w().ranked);
        QPointer<RankedWindow> ranked = app_->ranked();
        QVERIFY(ranked);
        // Checked before the event loop runs again, while the first status still stands. Any other
        // text then counts as the service's answer.
        QCOMPARE(ranked->status.get(), QString("Connexion à Korvalt…"));
        QTRY_VERIFY_WITH_TIMEOUT(ranked->status.get() != "Connexion à Korvalt…", DEADLINE_MS);
        ranked->close();
        QTRY_VERIFY(ranked.isNull());

        // The update: found, approved, downloaded and staged, handed over.
        dialogs_->yes_no.push_back(true);
        click(w().update_button);
        QTRY_VERIFY_WITH_TIMEOUT(w().update_button->text() == "Mettre à jour vers 0.1.13",
                                 DEADLINE_MS);
        click(w().update_button);
        QTRY_VERIFY_WITH_TIMEOUT(app_->has_quit(), DEADLINE_MS);
        QCOMPARE(handed_over.size(), std::size_t(1));
        // Closed before the file is read, so that everything written is in it.
        korvalt::journal::close();

        const std::string journal = read_file(data() / "logs" / "KorvaltSync.log");
        for (const char* said :
             {" info association: appareil associé", " info sync: sauvegarde envoyée et confirmée",
              " info classé: fenêtre ouverte", " info classé: fenêtre fermée",
              " info mise à jour: recherche : 0.1.13 publiée",
              " info mise à jour: prête à installer depuis",
              " info arrêt: remplacé par la mise à jour"})
            QVERIFY2(journal.find(said) != std::string::npos, said);
        const std::string online = read_file(game / "Interface/AddOns/Korvalt/Online.lua");
        // Takes up to 40 characters from the start of the second line. Without a line end, npos +
        // 1 wraps to 0 and the sample starts at the beginning of the file.
        const std::string cache_line = online.substr(online.find('\n') + 1, 40);
        // The token's hash is searched for as well as the token, and "?code=" would reveal a
        // journalled pairing link even if its code were cut.
        for (const std::string& secret :
             {token, korvalt::sha256_hex(token), code, std::string("Bearer"), std::string("?code="),
              std::string("CONTENU_SECRET_DE_LA_SAUVEGARDE"), cache_line})
            QVERIFY2(journal.find(secret) == std::string::npos, secret.c_str());
    }

  private:
    // Must run before open() for the program to start with this save. The paths go into the JSON
    // unescaped, so they must hold no quotes or backslashes.
    void write_settings_for(const fs::path& game) {
        write_file(data() / "windows.json",
                   "{\"wow\": \"" + korvalt::path_text(game) + "\", \"save\": \"" +
                       korvalt::path_text(korvalt::test::save_of(game, "HELENE")) + "\"}");
    }
};

QTEST_MAIN(DiagnosticsTest)
#include "diagnostics_test.moc"
