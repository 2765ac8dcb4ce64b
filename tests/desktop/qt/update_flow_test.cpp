// The main window's update row against the reference service on loopback, which
// publishes the releases: the check and its texts, the offer, the question, the
// download and staging on a worker, the hand-over (recorded, or failing), the "done"
// of a running sync worker, and each failure on the way. Dialogs are answered by script.
#include <QApplication>
#include <QElapsedTimer>
#include <QPointer>
#include <QTest>
#include <atomic>
#include <memory>
#include <thread>

#include "platform/errors.hpp"
#include "service/reference_service.hpp"
#include "sync/crypto.hpp"
#include "sync/device_token.hpp"
#include "sync/paths.hpp"
#include "tests/support/app_test.hpp"
#include "tests/support/pairing_stand_in.hpp"
#include "tests/support/raw_server.hpp"
#include "tests/support/sample_game.hpp"
#include "tests/support/temp_dir.hpp"
#include "updates/apply.hpp"
#include "updates/release.hpp"
#include "updates/staging.hpp"
#include "windows_app/core/settings.hpp"
#include "windows_app/qt/app.hpp"

using namespace korvalt::desktop;
namespace fs = std::filesystem;
using korvalt::test::read_file;
using korvalt::test::write_file;

namespace {

const std::string PACKAGE_NAME = "Korvalt-Sync-0.1.13-Windows-x64.msi";
const std::string PACKAGE(200000, 'k');

const QString CHECK = "Vérifier les mises à jour";
const QString OFFER = "Mettre à jour vers 0.1.13";
const QString AVAILABLE = "Version 0.1.13 disponible.";
const QString SEARCHING = "Recherche d’une mise à jour…";
const QString UNAVAILABLE = "Vérification indisponible. Réessayez avec le bouton de mise à jour.";
const QString DOWNLOADING = "Téléchargement et vérification de la mise à jour…";
const QString READY = "Mise à jour prête. Arrêt de la synchronisation…";

}  // namespace

class UpdateFlowTest : public korvalt::test::AppTest {
    Q_OBJECT

    std::vector<fs::path> launched_;
    bool launch_fails_ = false;
    bool launched_while_syncing_ = false;

    fs::path releases() const { return *temp_ / "releases"; }
    fs::path program() const { return *temp_ / "KorvaltSync-program"; }

    void publish(const std::string& package = PACKAGE, const std::string& description = {}) {
        write_file(releases() / PACKAGE_NAME, package);
        const fs::path stored = releases() / "Korvalt-Sync-0.1.13-Windows-x64.json";
        if (description.empty()) {
            fs::remove(stored);
        } else {
            write_file(stored, description);
        }
    }

    // The first check at once, the program's own executable as the updater copy, and
    // the hand-over recorded (or failing as the real one does).
    Environment update_environment(bool packaged) {
        Environment env = environment(packaged);
        env.intervals.first_update_check = std::chrono::milliseconds(20);
        env.program = program();
        env.update_wait = std::chrono::milliseconds(1500);
        env.launch_update = [this](const fs::path& staging) {
            if (launch_fails_) {
                // The updater copy gone before the launch: the real start fails.
                fs::remove(staging / korvalt::updates::UPDATER_NAME);
                korvalt::updates::launch_update(staging);
            }
            launched_.push_back(staging);
            launched_while_syncing_ = app_ && app_->syncing();
        };
        return env;
    }

    App& open(bool packaged = true, std::optional<Environment> env = std::nullopt) {
        return AppTest::open(env ? std::move(*env) : update_environment(packaged));
    }

    QString line() { return app_->update_status.get(); }

    bool wait_line(const QString& text) {
        return QTest::qWaitFor([&] { return app_->has_quit() || line() == text; }, DEADLINE_MS);
    }
    bool wait_prefix(const QString& start) {
        return QTest::qWaitFor([&] { return line().startsWith(start); }, DEADLINE_MS);
    }
    bool wait_offer() { return wait_line(AVAILABLE) && w().update_button->text() == OFFER; }

    std::vector<fs::path> staging_folders() {
        std::vector<fs::path> found;
        if (fs::exists(data() / "updates"))
            for (const auto& entry : fs::directory_iterator(data() / "updates"))
                found.push_back(entry.path());
        return found;
    }

    // The same service, on the same port, now sending packages at `rate` bytes a second.
    void slow_downloads(std::uint64_t rate) {
        korvalt::service::ServiceOptions options;
        options.releases_dir = releases();
        options.port = service_->port();
        options.download_rate = rate;
        service_.reset();
        service_ = std::make_unique<korvalt::service::ReferenceService>(options);
    }

    // Presses the update button with the next answer scripted.
    void press(bool yes) {
        dialogs_->yes_no.push_back(yes);
        QTest::mouseClick(w().update_button, Qt::LeftButton);
    }

  private slots:
    void initTestCase() { start_session(); }

    void init() {
        fs::remove_all(releases());
        fs::create_directories(releases());
        write_file(program(), "the program's own executable");
        korvalt::service::ServiceOptions options;
        options.releases_dir = releases();
        start_case(options);
        launched_.clear();
        launch_fails_ = false;
        launched_while_syncing_ = false;
    }

    void cleanup() { end_case(); }

    void offered_approved_staged_and_handed_over() {
        publish();
        write_file(data() / korvalt::updates::UPDATE_RESULT_NAME,
                   R"({"message": "Korvalt Sync 0.1.12 est installé."})");
        // The first check a while after the window, as in the program: the result is read
        // before it, however long a loaded machine takes to show the window.
        Environment env = update_environment(true);
        env.intervals.first_update_check = std::chrono::seconds(3);
        open(true, std::move(env));
        QCOMPARE(line(), "Korvalt Sync 0.1.12 est installé.");
        QVERIFY(!fs::exists(data() / korvalt::updates::UPDATE_RESULT_NAME));
        QCOMPARE(w().update_button->text(), CHECK);
        QVERIFY(wait_offer());

        // Pressed from the keyboard: the focus goes to the read-out, not to the next
        // control, when the button turns off.
        QApplication::setActiveWindow(root_);
        w().update_button->setFocus();
        QTRY_VERIFY(w().update_button->hasFocus());
        dialogs_->yes_no.push_back(true);
        QTest::keyClick(w().update_button, Qt::Key_Return);
        QVERIFY(w().read_status->hasFocus());
        QCOMPARE(dialogs_->questions.size(), std::size_t(1));
        QCOMPARE(dialogs_->questions[0].title, "Mettre à jour Korvalt Sync");
        QCOMPARE(dialogs_->questions[0].text,
                 "Installer la version 0.1.13 ?\n\nKorvalt Sync va télécharger la mise à jour, "
                 "suspendre la synchronisation et redémarrer. Votre compte Discord et vos "
                 "réglages seront conservés.");
        QCOMPARE(line(), DOWNLOADING);
        for (QWidget* button :
             {static_cast<QWidget*>(w().update_button), static_cast<QWidget*>(w().quit_button),
              static_cast<QWidget*>(w().connect), static_cast<QWidget*>(w().folder)})
            QVERIFY(!button->isEnabled());
        // Closing the window now only hides it.
        app_->close_window();
        QVERIFY(!app_->has_quit());

        QTRY_VERIFY_WITH_TIMEOUT(app_->has_quit(), DEADLINE_MS);
        QCOMPARE(launched_.size(), std::size_t(1));
        QCOMPARE(read_file(launched_[0] / PACKAGE_NAME), PACKAGE);
        QCOMPARE(read_file(launched_[0] / korvalt::updates::UPDATER_NAME),
                 "the program's own executable");
    }

    void failed_checks() {
        // A service that is gone, and one that never answers.
        auto port = std::make_unique<korvalt::test::RefusingPort>();
        Environment env = update_environment(true);
        env.update_server = "http://127.0.0.1:" + std::to_string(port->port());
        open(true, env);
        QVERIFY(wait_line(UNAVAILABLE));
        QVERIFY(w().update_button->isEnabled());
        app_.reset();
        delete root_.data();

        korvalt::test::RawServer silent(
            [](int) { std::this_thread::sleep_for(std::chrono::seconds(4)); });
        env.update_server = silent.origin();
        open(true, env);
        QVERIFY(wait_line(SEARCHING));
        QVERIFY(wait_line(UNAVAILABLE));
        QVERIFY(w().quit_button->isEnabled());
    }

    void outside_packaged_mode_the_guide_opens() {
        publish();
        open(false);
        QVERIFY(wait_offer());
        QTest::mouseClick(w().update_button, Qt::LeftButton);
        QTRY_COMPARE(browser_->seen().size(), std::size_t(1));
        QCOMPARE(QString::fromStdString(browser_->seen()[0]),
                 QString::fromStdString(origin() + "/guide/synchronisation"));
        QVERIFY(dialogs_->questions.empty());
        QTest::qWait(200);
        QVERIFY(staging_folders().empty());
        QCOMPARE(line(), AVAILABLE);
    }

    // The packaged Linux program: the package manager installs releases, so the button
    // opens the release's page for Linux and the update line says so.
    void on_linux_the_download_page_opens() {
        const QString digest = QString::fromStdString(korvalt::sha256_hex(PACKAGE));
        publish(PACKAGE, QString(R"({"version": "0.1.13", "path": "/downloads/%1", "sha256": "%2",
                                   "size": %3, "linux_page": "/telecharger/linux?v=0.1.13"})")
                             .arg(QString::fromStdString(PACKAGE_NAME), digest)
                             .arg(qint64(PACKAGE.size()))
                             .toStdString());
        Environment env = update_environment(true);
        env.installs_updates = false;
        open(true, env);
        QVERIFY(wait_offer());
        QTest::mouseClick(w().update_button, Qt::LeftButton);
        QVERIFY(wait_line("Page de téléchargement ouverte dans le navigateur."));
        QCOMPARE(browser_->seen(),
                 std::vector<std::string>{origin() + "/telecharger/linux?v=0.1.13"});
        QVERIFY(dialogs_->questions.empty());
        QVERIFY(staging_folders().empty());
        QVERIFY(w().update_button->isEnabled());

        // A browser that cannot open says so, and a second press tries again.
        browser_->on_open = [](const std::string&) { return false; };
        QTest::mouseClick(w().update_button, Qt::LeftButton);
        QVERIFY(wait_line("Impossible d’ouvrir le navigateur par défaut."));
        QCOMPARE(browser_->seen().size(), std::size_t(2));
        QVERIFY(staging_folders().empty());
    }

    // The Linux program reads the Windows program's description: a release is on offer
    // there only when it names its page for Linux. Without one, or with one the browser
    // would not be sent to, the program is up to date, as when nothing newer is published.
    void on_linux_a_release_without_its_page_is_not_offered_data() {
        QTest::addColumn<bool>("packaged");
        QTest::addColumn<QString>("page");  // the description's linux_page member; "-": none
        QTest::newRow("packaged, no page") << true << "-";
        QTest::newRow("developer build, no page") << false << "-";
        QTest::newRow("another site's page") << true << R"("https://ailleurs.example/linux")";
        QTest::newRow("a page that is not a text") << true << "7";
    }
    void on_linux_a_release_without_its_page_is_not_offered() {
        QFETCH(bool, packaged);
        QFETCH(QString, page);
        const QString digest = QString::fromStdString(korvalt::sha256_hex(PACKAGE));
        QString description =
            QString(R"({"version": "0.1.13", "path": "/downloads/%1", "sha256": "%2", "size": %3)")
                .arg(QString::fromStdString(PACKAGE_NAME), digest)
                .arg(qint64(PACKAGE.size()));
        if (page != "-") description += R"(, "linux_page": )" + page;
        publish(PACKAGE, (description + "}").toStdString());
        Environment env = update_environment(packaged);
        env.installs_updates = false;
        open(packaged, env);
        const QString up_to_date =
            QString("Korvalt Sync %1 est à jour.").arg(korvalt::updates::VERSION);
        QVERIFY2(wait_line(up_to_date), qPrintable(line()));
        QCOMPARE(w().update_button->text(), CHECK);
        QVERIFY(!app_->update_flow().release());

        // The button only checks again.
        QTest::mouseClick(w().update_button, Qt::LeftButton);
        QCOMPARE(line(), SEARCHING);
        QVERIFY2(wait_line(up_to_date), qPrintable(line()));
        QCOMPARE(w().update_button->text(), CHECK);
        QVERIFY(browser_->seen().empty());
        QVERIFY(dialogs_->questions.empty());
        QVERIFY(staging_folders().empty());
    }

    void failed_downloads_data() {
        QTest::addColumn<QString>("description");
        QTest::addColumn<QString>("package");
        QTest::addColumn<QString>("error");
        const QString digest = QString::fromStdString(korvalt::sha256_hex(PACKAGE));
        const QString path = "/downloads/" + QString::fromStdString(PACKAGE_NAME);
        auto described = [&](qint64 size, const QString& sha) {
            return QString(R"({"version": "0.1.13", "path": "%1", "sha256": "%2", "size": %3})")
                .arg(path, sha)
                .arg(size);
        };
        const QString incomplete =
            "Le téléchargement est incomplet ou son empreinte est incorrecte. Réessayez.";
        QTest::newRow("wrong digest")
            << described(qint64(PACKAGE.size()), QString(64, 'a')) << QString() << incomplete;
        QTest::newRow("longer than announced")
            << described(qint64(PACKAGE.size()) - 1, digest) << QString()
            << "Le téléchargement dépasse la taille annoncée.";
        QTest::newRow("shorter than announced")
            << described(qint64(PACKAGE.size()) + 1, digest) << QString() << incomplete;
        // The system's own text, which names the folder.
        QTest::newRow("staging folder cannot be made")
            << QString() << QString("no folder") << QString("data/updates");
    }

    void failed_downloads() {
        QFETCH(QString, description);
        QFETCH(QString, package);
        QFETCH(QString, error);
        publish(PACKAGE, description.toStdString());
        if (package == "no folder") write_file(data() / "updates", "a file where the folder goes");
        open();
        QVERIFY(wait_offer());
        press(true);
        QVERIFY2(wait_prefix("Mise à jour interrompue. "), qPrintable(line()));
        QVERIFY2(line().contains(error), qPrintable(line()));
        QVERIFY(w().update_button->isEnabled());
        QVERIFY(w().quit_button->isEnabled());
        QVERIFY(w().connect->isEnabled());
        QVERIFY(w().folder->isEnabled());
        QCOMPARE(w().update_button->text(), OFFER);
        if (package != "no folder") QVERIFY(staging_folders().empty());
        QVERIFY(launched_.empty());
        QVERIFY(!app_->has_quit());
    }

    // A signed program whose build names accepted identities that its parser refuses:
    // the press on the update button ends as a refused update with the parser's text,
    // and the window goes on.
    void accepted_identities_that_do_not_parse_refuse_the_update() {
        publish();
        Environment env = update_environment(true);
        korvalt::updates::PublisherCheck check;
        check.program = [] {
            return korvalt::platform::Signature{korvalt::platform::Signature::State::valid,
                                                "certificat", std::string("\x30\x00", 2), true};
        };
        check.accepted = "CN=Korvalt,O=Korvalt,OU";
        env.update_publisher = check;
        open(true, std::move(env));
        QVERIFY(wait_offer());
        press(true);
        QVERIFY2(wait_prefix("Mise à jour interrompue. "), qPrintable(line()));
        QCOMPARE(line(), QString("Mise à jour interrompue. Éditeur accepté invalide : "
                                 "CN=Korvalt,O=Korvalt,OU"));
        QVERIFY(w().update_button->isEnabled());
        QCOMPARE(w().update_button->text(), OFFER);
        QVERIFY(w().quit_button->isEnabled());
        QVERIFY(staging_folders().empty());
        QVERIFY(launched_.empty());
        QVERIFY(!app_->has_quit());
    }

    void a_failed_launch_keeps_the_program_running() {
        publish();
        launch_fails_ = true;
        open();
        QVERIFY(wait_offer());
        const QString status_before = app_->status.get();
        press(true);
        QVERIFY(wait_prefix("Mise à jour interrompue. "));
        QVERIFY2(line().size() > QString("Mise à jour interrompue. ").size(), qPrintable(line()));
        QVERIFY(launched_.empty());
        QVERIFY(!app_->has_quit());
        QCOMPARE(staging_folders().size(), std::size_t(1));  // the staged folder stays
        // Nothing was synchronising: the main status line does not say it stopped.
        QCOMPARE(app_->status.get(), status_before);
        for (QWidget* button :
             {static_cast<QWidget*>(w().update_button), static_cast<QWidget*>(w().quit_button),
              static_cast<QWidget*>(w().connect), static_cast<QWidget*>(w().folder)})
            QVERIFY(button->isEnabled());
        // Asked again, it downloads afresh.
        launch_fails_ = false;
        press(true);
        QTRY_VERIFY_WITH_TIMEOUT(app_->has_quit(), DEADLINE_MS);
        QCOMPARE(staging_folders().size(), std::size_t(2));
    }

    void a_staged_update_waits_for_the_sync_worker() {
        publish();
        const fs::path game = korvalt::test::make_game(*temp_ / "games" / "_forever_", {"ACCOUNT"});
        const fs::path save = korvalt::test::save_of(game, "ACCOUNT");
        write_settings(data(), game, save);
        korvalt::test::paired_token(*service_, save, data());
        open();
        QVERIFY(app_->syncing());
        QVERIFY(wait_offer());
        QTRY_VERIFY_WITH_TIMEOUT(service_->upload_count() >= 1, DEADLINE_MS);
        QVERIFY(app_->syncing());

        // The worker sits in its pause: "update-ready" comes first, then its "done".
        QStringList lines;
        connect(&app_->update_status, &ObservableText::changed, this,
                [&](const QString& value) { lines << value; });
        press(true);
        QTRY_VERIFY_WITH_TIMEOUT(app_->has_quit(), DEADLINE_MS);
        QCOMPARE(lines, (QStringList{DOWNLOADING, READY}));
        QCOMPARE(launched_.size(), std::size_t(1));
        QVERIFY(!launched_while_syncing_);  // handed over only once the worker had ended
    }

    // A sync worker that never ends (here held in the browser's hand-over) does not hold
    // the staged update, nor Quitter, for ever: the update is handed over after a while.
    void a_worker_that_never_ends_does_not_hold_the_update() {
        publish();
        const fs::path game = korvalt::test::make_game(*temp_ / "games" / "_forever_", {"ACCOUNT"});
        write_settings(data(), game, korvalt::test::save_of(game, "ACCOUNT"));
        auto release = std::make_shared<std::atomic<bool>>(false);
        browser_->on_open = [release](const std::string&) {
            while (!*release) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            return true;
        };
        Environment env = update_environment(true);
        env.intervals.update_handover = std::chrono::milliseconds(500);
        open(true, std::move(env));
        QVERIFY(wait_offer());
        QTRY_VERIFY_WITH_TIMEOUT(!app_->syncing(), DEADLINE_MS);  // no token yet
        QTest::mouseClick(w().connect, Qt::LeftButton);           // pairing: the browser holds it
        QTRY_VERIFY_WITH_TIMEOUT(browser_->seen().size() == 1, DEADLINE_MS);
        QVERIFY(app_->syncing());

        press(true);
        QTRY_VERIFY_WITH_TIMEOUT(app_->has_quit(), DEADLINE_MS);
        QCOMPARE(launched_.size(), std::size_t(1));
        QVERIFY(launched_while_syncing_);
        *release = true;
    }

    // The F6 read-out is open, as a real box, when the update hands over and the program
    // quits: the box closes with the window (the address sanitizer build checks that
    // nothing is freed twice).
    void quitting_closes_an_open_box() {
        publish();
        open();
        QVERIFY(wait_offer());
        slow_downloads(PACKAGE.size() / 2);
        press(true);
        QCOMPARE(line(), DOWNLOADING);
        dialogs_->real_information = true;
        QElapsedTimer open_for;
        open_for.start();
        QTest::keyClick(root_, Qt::Key_F6);  // returns once the box has closed
        QVERIFY(open_for.elapsed() < dialogs_->close_real_after_ms);
        QVERIFY(app_->has_quit());
        QTRY_VERIFY_WITH_TIMEOUT(root_.isNull(), DEADLINE_MS);
        QCOMPARE(launched_.size(), std::size_t(1));
        QCOMPARE(dialogs_->shown.size(), std::size_t(1));
    }
};

QTEST_MAIN(UpdateFlowTest)
#include "update_flow_test.moc"
