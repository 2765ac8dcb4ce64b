// The notification-area icon as the controller composes it, on the offscreen platform
// (which has no notification area: the tests say there is one, and read what the icon
// would show): its menu standing for the main window's buttons, the click that answers
// as a later start does, the shield's state following the synchronisation against the
// reference service, the tooltip, and the notices in the states of their windows.
#include <QApplication>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>
#include <memory>

#include "service/reference_service.hpp"
#include "sync/device_token.hpp"
#include "sync/json.hpp"
#include "sync/paths.hpp"
#include "tests/support/app_test.hpp"
#include "tests/support/loopback_server.hpp"
#include "tests/support/notification_stand_in.hpp"
#include "tests/support/pairing_stand_in.hpp"
#include "tests/support/sample_game.hpp"
#include "tests/support/temp_dir.hpp"
#include "windows_app/core/settings.hpp"
#include "windows_app/qt/app.hpp"

using namespace korvalt::desktop;
namespace fs = std::filesystem;
using korvalt::test::make_game;
using korvalt::test::save_of;

namespace {

// The icon as the tray is given it, and as scripts/draw_assets drew it.
QImage picture(const QIcon& icon) {
    return icon.pixmap(QSize(24, 24))
        .toImage()
        .convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

QImage drawn(const char* state) {
    return QImage(QStringLiteral(":/tray/%1-24.png").arg(state))
        .convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

QStringList texts(const QMenu* menu) {
    QStringList all;
    for (const QAction* action : menu->actions()) all << action->text();
    return all;
}

// A release newer than this program, as the public site describes it.
std::string release(const std::string& version) {
    return korvalt::Json{{"version", version},
                         {"path", "/downloads/Korvalt-Sync-" + version + "-Windows-x64.msi"},
                         {"sha256", std::string(64, 'a')},
                         {"size", 1}}
        .dump();
}

}  // namespace

class TrayTest : public korvalt::test::AppTest {
    Q_OBJECT

    std::unique_ptr<QSignalSpy> notices_;

    // A game with one account stored in windows.json, and a device token for it:
    // paired on the service or not.
    fs::path prepare_save(const std::string& origin, bool paired) {
        const fs::path game = make_game(games() / "_forever_", {"JOUEUR"});
        const fs::path save = save_of(game, "JOUEUR");
        write_settings(data(), game, save);
        if (paired) {
            korvalt::test::paired_token(*service_, save, data());
        } else {
            korvalt::device_token(origin, korvalt::path_text(save), false, true, data());
        }
        return save;
    }

    // The main window at `origin`, its pump quick and told whether the desktop has a
    // notification area; the notices it shows are recorded.
    App& open_at(const std::string& origin, bool background = false, bool tray = true,
                 const std::function<void(Environment&)>& adjust = {}) {
        Environment env = environment();
        env.server = env.update_server = origin;
        env.intervals.main_pump = std::chrono::milliseconds(20);
        env.tray_available = [tray] { return tray; };
        if (adjust) adjust(env);
        AppTest::open(std::move(env), background);
        notices_ = std::make_unique<QSignalSpy>(&app_->tray(), &Tray::notice_shown);
        return *app_;
    }
    App& open(bool background = false, bool tray = true) {
        return open_at(service_->origin(), background, tray);
    }

    QAction* item(int index) { return app_->tray().menu()->actions().at(index); }
    void pass() { app_->refresh(); }

    bool wait_for_state(SyncState state) {
        return QTest::qWaitFor([&] { return app_->tray().icon_state() == state; }, DEADLINE_MS);
    }
    bool wait_until_idle() {
        return QTest::qWaitFor([&] { return !app_->syncing(); }, DEADLINE_MS);
    }

  private slots:
    void initTestCase() { start_session(); }
    void init() { start_case(); }
    void cleanup() {
        notices_.reset();
        end_case();
    }

    void menu_stands_for_the_buttons() {
        App& app = open();
        QVERIFY(app.tray().icon() != nullptr);
        QCOMPARE(texts(app.tray().menu()),
                 QStringList({"Afficher Korvalt Sync", "Connecter Discord", "Classé",
                              "Rapport de diagnostic…", "Quitter"}));
        for (int i = 0; i < 5; ++i) QVERIFY(item(i)->isEnabled());

        // One action each: the menu's item is the button's command, enabled as it is
        // at once, without waiting for the pump.
        const Commands& commands = app.commands();
        QCOMPARE(item(1), commands.connect);
        QCOMPARE(item(2), commands.ranked);
        QCOMPARE(item(3), commands.report);
        QCOMPARE(item(4), commands.quit);
        commands.quit->setEnabled(false);
        commands.connect->setText("Suspendre");
        QVERIFY(!app.window().quit_button->isEnabled());
        QCOMPARE(app.window().connect->text(), QString("Suspendre"));
        item(4)->trigger();
        QTest::mouseClick(app.window().quit_button, Qt::LeftButton);
        QVERIFY(!app.has_quit());
        commands.quit->setEnabled(true);
        commands.connect->setText("Connecter Discord");
        QVERIFY(app.window().quit_button->isEnabled());

        // Each item does what its button does.
        item(2)->trigger();
        QCOMPARE(app.status.get(), QString("Connecte Discord pour ouvrir une session classée."));
        item(1)->trigger();  // no game folder yet: the button asks for one
        QCOMPARE(dialogs_->asked.size(), std::size_t(1));
        QCOMPARE(dialogs_->asked[0].title, QString("Choisir le dossier de WoW Forever"));

        root_->hide();
        item(0)->trigger();
        QVERIFY(root_->isVisible());

        item(4)->trigger();
        QVERIFY(app.has_quit());
        QVERIFY2(app.tray().icon() == nullptr, "the icon goes with the program");
    }

    void connect_item_follows_the_sync_control() {
        prepare_save(service_->origin(), true);
        App& app = open();
        QVERIFY(app.syncing());
        QCOMPARE(item(1)->text(), QString("Suspendre"));
        item(1)->trigger();  // suspends, as the button does
        QVERIFY(wait_until_idle());
        QCOMPARE(app.status.get(), QString("Synchronisation suspendue."));
        QCOMPARE(item(1)->text(), QString("Connecter Discord"));
    }

    void click_shows_the_window_and_ends_background_mode_data() {
        QTest::addColumn<int>("reason");
        QTest::addColumn<bool>("shows");
        QTest::newRow("click") << int(QSystemTrayIcon::Trigger) << true;
        QTest::newRow("double click") << int(QSystemTrayIcon::DoubleClick) << true;
        QTest::newRow("menu opened") << int(QSystemTrayIcon::Context) << false;
        QTest::newRow("middle button") << int(QSystemTrayIcon::MiddleClick) << false;
    }
    void click_shows_the_window_and_ends_background_mode() {
        QFETCH(int, reason);
        QFETCH(bool, shows);
        prepare_save(service_->origin(), true);
        App& app = open(true);
        QVERIFY(app.syncing() && !root_->isVisible());
        QVERIFY2(app.tray().icon() != nullptr, "hidden at logon, the icon is there");

        root_->showMinimized();
        root_->hide();
        emit app.tray().icon()->activated(QSystemTrayIcon::ActivationReason(reason));
        QCOMPARE(root_->isVisible(), shows);
        QCOMPARE(app.background(), !shows);
        if (shows) QVERIFY(!root_->isMinimized());

        // The end of the synchronisation ends the program only while still in
        // background mode (stopped as « Suspendre » stops it, but not by the player,
        // whose every command ends background mode).
        app.sync_control().connect_or_stop();
        QVERIFY(wait_until_idle());
        QCOMPARE(app.has_quit(), !shows);
        if (!shows) QVERIFY(app.tray().icon() == nullptr);
    }

    void icon_follows_the_synchronisation() {
        // A device the service does not know: the first upload is refused and the
        // worker ends on that failure.
        const fs::path save = prepare_save(service_->origin(), false);
        App& app = open();
        QCOMPARE(picture(app.tray().icon()->icon()), drawn("syncing"));
        QVERIFY(wait_for_state(SyncState::failing));
        QVERIFY(wait_until_idle());
        QCOMPARE(picture(app.tray().icon()->icon()), drawn("failed"));

        // Paired now, a new start clears it.
        korvalt::test::paired_token(*service_, save, data());
        app.window().connect->click();
        QCOMPARE(app.tray().icon_state(), SyncState::syncing);
        QCOMPARE(picture(app.tray().icon()->icon()), drawn("syncing"));
        QVERIFY(QTest::qWaitFor([&] { return app.status.get().contains("Sauvegarde confirmée"); },
                                DEADLINE_MS));
        QCOMPARE(app.tray().icon_state(), SyncState::syncing);

        // Suspended: not synchronising, and no failure.
        app.window().connect->click();
        QVERIFY(wait_until_idle());
        QCOMPARE(picture(app.tray().icon()->icon()), drawn("idle"));
        QVERIFY(notices_->isEmpty());
    }

    void failing_cycles_while_the_worker_runs() {
        // Nothing answers at this origin: each cycle fails and the worker goes on.
        prepare_save("http://127.0.0.1:9", false);
        App& app = open_at("http://127.0.0.1:9");
        QVERIFY(wait_for_state(SyncState::failing));
        QVERIFY(app.syncing());
        QVERIFY(app.status.get().startsWith("Synchronisation en attente · "));
        app.window().connect->click();
        QVERIFY(wait_for_state(SyncState::idle));
    }

    void no_save_is_not_synchronising() {
        App& app = open();
        QCOMPARE(app.tray().icon_state(), SyncState::idle);
        QCOMPARE(picture(app.tray().icon()->icon()), drawn("idle"));
    }

    void tooltip_is_the_status_line() {
        App& app = open();
        QCOMPARE(app.tray().icon()->toolTip(),
                 QString("Korvalt Sync · Associez votre compte Discord pour commencer."));
        // Outside text as the status line shows it, cut to what Windows keeps.
        const QString long_text = "Connexion refusée\u202e par le serveur " + QString(200, 'x');
        app.status.set(long_text);
        const QString tooltip = app.tray().icon()->toolTip();
        QVERIFY(tooltip.startsWith("Korvalt Sync · Connexion refusée par le serveur xxx"));
        QVERIFY(tooltip.endsWith("…"));
        QCOMPARE(tooltip.size(), 127);
    }

    void closing_while_syncing_hides_once_with_a_notice() {
        prepare_save(service_->origin(), true);
        App& app = open();
        root_->close();
        QVERIFY(!root_->isVisible() && !app.has_quit());
        QVERIFY(app.tray().icon() != nullptr);
        QCOMPARE(notices_->size(), 1);
        QCOMPARE(notices_->at(0).at(0).toString(),
                 QString("Korvalt Sync continue en arrière-plan."));
        QCOMPARE(notices_->at(0).at(1).toString(), QString("Quitter est dans le menu de l’icône."));

        // Its click brings the window forward; the second close says nothing.
        emit app.tray().icon()->messageClicked();
        QVERIFY(root_->isVisible());
        root_->close();
        QVERIFY(!root_->isVisible());
        QCOMPARE(notices_->size(), 1);

        // Suspended, the close button quits, and the icon goes.
        item(0)->trigger();
        app.window().connect->click();
        QVERIFY(wait_until_idle());
        root_->close();
        QVERIFY(app.has_quit());
        QCOMPARE(notices_->size(), 1);
    }

    void stopped_synchronisation_data() {
        QTest::addColumn<bool>("background");
        QTest::addColumn<bool>("hidden");
        QTest::addColumn<bool>("tray");
        QTest::addColumn<bool>("notice");
        QTest::newRow("hidden by its close button") << false << true << true << true;
        QTest::newRow("in sight") << false << false << true << false;
        QTest::newRow("hidden at logon: it stays behind its icon") << true << true << true << true;
        QTest::newRow("hidden at logon without a notification area: the program ends")
            << true << true << false << false;
    }
    void stopped_synchronisation() {
        QFETCH(bool, background);
        QFETCH(bool, hidden);
        QFETCH(bool, tray);
        QFETCH(bool, notice);
        prepare_save(service_->origin(), false);  // refused: the worker ends on it
        App& app = open_at(service_->origin(), background, tray);
        if (hidden && !background) root_->hide();
        QVERIFY(wait_until_idle());
        pass();
        QCOMPARE(app.has_quit(), background && !tray);
        QCOMPARE(notices_->size(), notice ? 1 : 0);
        if (app.has_quit()) return;
        QCOMPARE(app.tray().icon_state(), SyncState::failing);
        QCOMPARE(root_->isVisible(), !hidden);
        QVERIFY(!app.background());
        if (!notice) return;
        QCOMPARE(notices_->at(0).at(0).toString(), QString("Synchronisation arrêtée"));
        QCOMPARE(notices_->at(0).at(1).toString(), app.status.get());
        QVERIFY(app.status.get().endsWith("Relancez la synchronisation pour réessayer."));
        emit app.tray().icon()->messageClicked();
        QVERIFY(root_->isVisible());
    }

    void newer_release_while_hidden_once_per_version() {
        korvalt::test::LoopbackServer site;
        std::string offered = release("9.9.1");
        std::mutex mutex;
        site.get("/api/updates/windows", [&](const httplib::Request&, httplib::Response& reply) {
            std::lock_guard lock(mutex);
            reply.set_content(offered, "application/json");
        });
        App& app = open_at(service_->origin(), false, true,
                           [&](Environment& env) { env.update_server = site.origin(); });
        auto checked = [&](int count) {
            app.update_flow().poll_updates();
            return QTest::qWaitFor(
                [&] {
                    return site.count("/api/updates/windows") == std::size_t(count) &&
                           !app.update_flow().checking();
                },
                DEADLINE_MS);
        };
        // In sight: the button says it.
        QVERIFY(checked(1));
        QCOMPARE(app.update_status.get(), QString("Version 9.9.1 disponible."));
        QCOMPARE(notices_->size(), 0);
        // Hidden: the first check that finds it says it, and only that one.
        root_->hide();
        QVERIFY(checked(2));
        QVERIFY(checked(3));
        QCOMPARE(notices_->size(), 1);
        QCOMPARE(notices_->at(0).at(0).toString(), QString("Mise à jour disponible"));
        QCOMPARE(notices_->at(0).at(1).toString(), QString("Korvalt Sync 9.9.1 est disponible."));
        {
            std::lock_guard lock(mutex);
            offered = release("9.9.2");
        }
        QVERIFY(checked(4));
        QCOMPARE(notices_->size(), 2);
        QCOMPARE(notices_->at(1).at(1).toString(), QString("Korvalt Sync 9.9.2 est disponible."));
        emit app.tray().icon()->messageClicked();
        QVERIFY(root_->isVisible());
    }

    void challenge_in_the_ranked_window_data() {
        QTest::addColumn<QString>("state");
        QTest::addColumn<bool>("notice");
        QTest::newRow("minimised") << "minimised" << true;
        QTest::newRow("behind another window") << "inactive" << true;
        QTest::newRow("in front") << "active" << false;
    }
    void challenge_in_the_ranked_window() {
        QFETCH(QString, state);
        QFETCH(bool, notice);
        // The service, where the player's own session is another player's challenge.
        korvalt::test::LoopbackServer service;
        const std::string challenge = korvalt::Json{
            {"session",
             {{"challenger", "Cendre\u202e"},
              {"opponent", "Ébène"},
              {"state", "invite"},
              {"direct", true},
              {"code", "0123456789abcdef"},
              {"region", 3},
              {"remaining", 1800}}}}.dump();
        std::atomic<bool> arrived = false;
        auto answer = [&](const httplib::Request&, httplib::Response& reply) {
            reply.set_content(arrived ? challenge : R"({"session": null})", "application/json");
        };
        service.get("/api/ranked/session", answer);
        service.post("/api/ranked/session", answer);
        prepare_save(service.origin(), false);
        App& app = open_at(service.origin(), false, true, [](Environment& env) {
            env.intervals.ranked_pump = std::chrono::milliseconds(10);
            env.intervals.ranked_poll = std::chrono::milliseconds(100);
        });
        app.window().ranked->click();
        QPointer<RankedWindow> ranked = app.ranked();
        QVERIFY(ranked);
        QVERIFY(QTest::qWaitForWindowExposed(ranked));
        // Its first view, with no session, is built before the windows are arranged.
        QTest::qWait(300);
        if (state == "minimised") ranked->showMinimized();
        if (state == "inactive") {  // the main window in front of it
            root_->activateWindow();
            QVERIFY(QTest::qWaitFor([&] { return QApplication::activeWindow() == root_; }));
        }
        if (state == "active") {
            ranked->activateWindow();
            QVERIFY(QTest::qWaitForWindowActive(ranked));
        }
        QCOMPARE(window_state(ranked), state == "minimised"  ? WindowState::minimised
                                       : state == "inactive" ? WindowState::inactive
                                                             : WindowState::active);
        arrived = true;
        QVERIFY(QTest::qWaitFor([&] { return !ranked->controller().session().is_null(); },
                                DEADLINE_MS));
        QTest::qWait(300);  // more polls of the same challenge
        QCOMPARE(notices_->size(), notice ? 1 : 0);
        if (!notice) return;
        QCOMPARE(notices_->at(0).at(0).toString(), QString("Défi classé"));
        QCOMPARE(notices_->at(0).at(1).toString(),
                 QString::fromUtf8("\u2068Cendre\u2069 te défie."));
        if (state != "minimised") {
            emit app.tray().icon()->messageClicked();
            QVERIFY(ranked->isVisible() && !ranked->isMinimized());
            QVERIFY(QTest::qWaitForWindowActive(ranked));
            return;
        }
        // A later notice about the main window: a click, on whichever of the two, brings
        // the challenge's window forward too, not the newest notice's alone.
        root_->hide();
        app.tray().sync_stopped(window_state(root_), QStringLiteral("Appareil non associé."));
        QCOMPARE(notices_->size(), 2);
        emit app.tray().icon()->messageClicked();
        QVERIFY(ranked->isVisible() && !ranked->isMinimized());
        QVERIFY(root_->isVisible());
        // Answered: a later click brings nothing more forward.
        ranked->showMinimized();
        emit app.tray().icon()->messageClicked();
        QVERIFY(ranked->isMinimized());
    }

    // Where the desktop's notification service says which notice was clicked, each
    // notice brings forward its own window, once, and a closed one nothing.
    void each_notice_brings_its_own_window() {
        korvalt::test::PrivateBus bus;
        korvalt::test::NotificationStandIn desktop(bus.address(), {"actions", "body"});
        prepare_save(service_->origin(), true);
        App& app = open_at(service_->origin(), false, true, [&](Environment& env) {
            env.notification_bus = bus.address().toStdString();
        });
        app.window().ranked->click();
        QPointer<RankedWindow> ranked = app.ranked();
        QVERIFY(ranked);
        QVERIFY(QTest::qWaitForWindowExposed(ranked));
        ranked->showMinimized();
        root_->hide();
        app.tray().challenge(window_state(ranked), "0123456789abcdef", "Cendre");
        app.tray().sync_stopped(window_state(root_), "Appareil non associé.");
        QCOMPARE(notices_->size(), 2);
        // Handed over once the desktop has answered, in their order.
        QVERIFY(QTest::qWaitFor([&] { return desktop.notices().size() == 2; }, DEADLINE_MS));
        const std::vector<korvalt::test::ReceivedNotice> shown = desktop.notices();
        for (const korvalt::test::ReceivedNotice& notice : shown) {
            QCOMPARE(notice.app_name, QString("Korvalt Sync"));
            QCOMPARE(notice.replaces_id, 0u);
            QCOMPARE(notice.actions, QStringList({"default", "Afficher"}));
            QCOMPARE(notice.expire_timeout, -1);
            QCOMPARE(notice.hints.value("desktop-entry").toString(),
                     QString("org.korvalt.KorvaltSync"));
        }
        QCOMPARE(shown[0].summary, QString("Défi classé"));
        QCOMPARE(shown[0].body, QString::fromUtf8("\u2068Cendre\u2069 te défie."));
        QCOMPARE(shown[0].hints.value("urgency").toInt(), 1);
        QCOMPARE(shown[1].summary, QString("Synchronisation arrêtée"));
        QCOMPARE(shown[1].body, QString("Appareil non associé."));
        QCOMPARE(shown[1].hints.value("urgency").toInt(), 2);
        const unsigned challenge = shown[0].id;
        const unsigned stopped = shown[1].id;
        auto ranked_forward = [&] { return ranked->isVisible() && !ranked->isMinimized(); };

        // The older notice: the ranked window, and not the main window of the newer one.
        desktop.invoke(challenge);
        QVERIFY(QTest::qWaitFor(ranked_forward, DEADLINE_MS));
        QVERIFY(!root_->isVisible());

        // The same notice again brings nothing; the newer one its window (the service's
        // signals come in order, so the first has been handled when the second shows).
        ranked->showMinimized();
        desktop.invoke(challenge);
        desktop.invoke(stopped);
        QVERIFY(QTest::qWaitFor([&] { return root_->isVisible(); }, DEADLINE_MS));
        QVERIFY(ranked->isMinimized());

        // A closed notice, and one clicked before, bring nothing.
        root_->hide();
        app.tray().update_found(window_state(root_), "9.9.1");
        app.tray().challenge(window_state(ranked), "fedcba9876543210", "Ébène");
        QVERIFY(QTest::qWaitFor([&] { return desktop.notices().size() == 4; }, DEADLINE_MS));
        const std::vector<korvalt::test::ReceivedNotice> later = desktop.notices();
        desktop.close(later[2].id);
        desktop.invoke(later[2].id);
        desktop.invoke(stopped);
        desktop.invoke(later[3].id);
        QVERIFY(QTest::qWaitFor(ranked_forward, DEADLINE_MS));
        QVERIFY(!root_->isVisible());
    }

    void outside_text_arrives_as_text_data() {
        QTest::addColumn<QStringList>("capabilities");
        QTest::addColumn<QString>("body");
        QTest::newRow("a service that reads markup in the body")
            << QStringList({"actions", "body", "body-markup"})
            << QString::fromUtf8(
                   "\u2068&lt;\u2060b&gt;x &amp;\u2060 y&lt;\u2060/b&gt;\u2069 te défie.");
        QTest::newRow("a service that shows the body as it is")
            << QStringList({"actions", "body"})
            << QString::fromUtf8("\u2068<\u2060b>x &\u2060 y<\u2060/b>\u2069 te défie.");
    }
    void outside_text_arrives_as_text() {
        QFETCH(QStringList, capabilities);
        QFETCH(QString, body);
        korvalt::test::PrivateBus bus;
        korvalt::test::NotificationStandIn desktop(bus.address(), capabilities);
        App& app = open_at(service_->origin(), false, true, [&](Environment& env) {
            env.notification_bus = bus.address().toStdString();
        });
        app.tray().challenge(WindowState::hidden, "0123456789abcdef", "<b>x & y</b>");
        QVERIFY(QTest::qWaitFor([&] { return desktop.notices().size() == 1; }, DEADLINE_MS));
        const std::vector<korvalt::test::ReceivedNotice> shown = desktop.notices();
        QCOMPARE(shown[0].summary, QString("Défi classé"));
        QCOMPARE(shown[0].body, body);
    }

    // Where the desktop cannot say which notice was clicked, notices go to the icon's
    // balloons, and a click brings forward the windows of the notices since the last.
    void balloons_where_the_desktop_cannot_say_which_data() {
        QTest::addColumn<bool>("bus");
        QTest::addColumn<bool>("service");
        QTest::addColumn<QStringList>("capabilities");
        QTest::newRow("no session bus") << false << false << QStringList();
        QTest::newRow("no notification service on the bus") << true << false << QStringList();
        QTest::newRow("a service without actions")
            << true << true << QStringList({"body", "body-markup"});
    }
    void balloons_where_the_desktop_cannot_say_which() {
        QFETCH(bool, bus);
        QFETCH(bool, service);
        QFETCH(QStringList, capabilities);
        std::unique_ptr<korvalt::test::PrivateBus> private_bus;
        std::unique_ptr<korvalt::test::NotificationStandIn> desktop;
        if (bus) private_bus = std::make_unique<korvalt::test::PrivateBus>();
        if (service)
            desktop = std::make_unique<korvalt::test::NotificationStandIn>(private_bus->address(),
                                                                           capabilities);
        prepare_save(service_->origin(), true);
        // Without a bus of its own, the session's: none in the test's session.
        App& app = open_at(service_->origin(), false, true, [&](Environment& env) {
            if (bus) env.notification_bus = private_bus->address().toStdString();
        });
        root_->close();
        QVERIFY(!root_->isVisible());
        QCOMPARE(notices_->size(), 1);
        // The balloon comes once the desktop has answered (at once without a bus); a
        // click before it brings nothing.
        QVERIFY(QTest::qWaitFor(
            [&] {
                emit app.tray().icon()->messageClicked();
                return root_->isVisible();
            },
            DEADLINE_MS));
        if (desktop) QCOMPARE(desktop->notices().size(), std::size_t(0));
    }

    // A desktop slow to answer never holds the windows: the notice waits for its answer
    // while the program goes on, and then goes to the service, not to a balloon.
    void a_slow_desktop_holds_nothing() {
        korvalt::test::PrivateBus bus;
        korvalt::test::NotificationStandIn desktop(bus.address(), {"actions", "body"});
        desktop.hold_answers();
        App& app = open_at(service_->origin(), false, true, [&](Environment& env) {
            env.notification_bus = bus.address().toStdString();
        });
        root_->hide();
        app.tray().update_found(WindowState::hidden, "9.9.1");
        QCOMPARE(notices_->size(), 1);
        QVERIFY(QTest::qWaitFor([&] { return desktop.asked(); }, DEADLINE_MS));
        // Still unanswered: the program handles the player meanwhile.
        app.commands().show->trigger();
        QVERIFY(root_->isVisible());
        root_->hide();
        desktop.release_answers();
        QVERIFY(QTest::qWaitFor([&] { return desktop.notices().size() == 1; }, DEADLINE_MS));
        QCOMPARE(desktop.notices().at(0).summary, QString("Mise à jour disponible"));
        desktop.invoke(desktop.notices().at(0).id);
        QVERIFY(QTest::qWaitFor([&] { return root_->isVisible(); }, DEADLINE_MS));
    }

    // Started at logon, any item of the icon's menu ends background mode, as a click on
    // the icon does: suspending then leaves the program running behind its icon.
    void menu_items_end_background_mode() {
        prepare_save(service_->origin(), true);
        App& app = open(true);
        QVERIFY(app.background() && app.syncing());
        QCOMPARE(item(1)->text(), QString("Suspendre"));
        item(1)->trigger();
        QVERIFY(!app.background());
        QVERIFY2(!root_->isVisible(), "the item shows nothing");
        QVERIFY(wait_until_idle());
        pass();
        QVERIFY(!app.has_quit());
        QCOMPARE(app.status.get(), QString("Synchronisation suspendue."));
        QVERIFY(app.tray().icon() != nullptr);
        QCOMPARE(app.tray().icon_state(), SyncState::idle);
    }

    void without_a_notification_area_nothing_changes() {
        prepare_save(service_->origin(), true);
        App& app = open(false, false);
        QVERIFY(app.tray().icon() == nullptr);
        root_->close();  // hidden while syncing, as ever, and nothing to tell it with
        QVERIFY(!root_->isVisible() && !app.has_quit());
        QCOMPARE(notices_->size(), 0);
    }
};

QTEST_MAIN(TrayTest)
#include "tray_test.moc"
