// The notification-area icon of the real program on an X display with a real tray host
// (trayer): korvalt_app_probe (the program as KorvaltSync runs it, reporting its
// statuses and its window's showing) against a loopback service, driven by the mouse
// and the keyboard through the X server and seen as any X client sees it: the icons
// docked in the host, the windows mapped, the icon's pixels and the exit status. The
// screens it goes through are kept in build/screenshots/tray-*.png.
#include <QDir>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <atomic>
#include <filesystem>
#include <memory>

#include "sync/device_token.hpp"
#include "sync/paths.hpp"
#include "tests/support/built_paths.hpp"
#include "tests/support/loopback_server.hpp"
#include "tests/support/sample_game.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/tray_host.hpp"
#include "windows_app/core/settings.hpp"

using korvalt::test::TrayHost;
using korvalt::test::VirtualDisplay;
namespace fs = std::filesystem;

namespace built = korvalt::test::built;

namespace {

constexpr int DEADLINE_MS = 30000;  // a failure deadline only
constexpr int SCREEN_WIDTH = 800;
constexpr int SCREEN_HEIGHT = 500;
const std::string TITLE = "Korvalt Sync";

fs::path screenshots() {
    return fs::path(built::SOURCE_DIR) / "build" / "screenshots";
}

bool wait_until(const std::function<bool()>& done, int deadline = DEADLINE_MS) {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < deadline) {
        if (done()) return true;
        QTest::qWait(50);
    }
    return done();
}

// A session of its own on the display: runtime folder, home, data folder with a game
// and a device token for the service, so that the program synchronises at once.
struct Session {
    QTemporaryDir root;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();

    Session(const std::string& display, const std::string& server) {
        const QString run = root.path() + "/run";
        QDir().mkpath(run);
        QFile::setPermissions(run, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        env.insert("XDG_RUNTIME_DIR", run);
        env.insert("HOME", root.path() + "/home");
        env.insert("LOCALAPPDATA", root.path() + "/local");
        env.insert("QT_QPA_PLATFORM", "xcb");
        env.insert("DISPLAY", QString::fromStdString(display));
        // A session bus address where no bus listens: the icon docks in the XEmbed host
        // rather than a D-Bus one, and the notices are the toolkit's balloons, which an
        // X client sees, rather than any notification service's.
        env.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + run + "/bus");
        env.insert("BROWSER", "true");
        env.insert("KORVALT_PROBE_SERVER", QString::fromStdString(server));
        env.insert("KORVALT_PROBE_KEEP_WINDOWS", "1");

        const fs::path base = root.path().toStdString();
        const fs::path game = korvalt::test::make_game(base / "game/_forever_", {"A"});
        const fs::path save = korvalt::test::save_of(game, "A");
        korvalt::desktop::write_settings(base / "local/Korvalt", game, save);
        korvalt::device_token(server, korvalt::path_text(save), false, true,
                              base / "local/Korvalt");
    }
};

class Program {
  public:
    Program(Session& session, const QStringList& args) {
        process_.setProcessEnvironment(session.env);
        process_.start(built::APP_PROBE_EXE, args);
        if (!process_.waitForStarted(DEADLINE_MS)) qWarning("the probe did not start");
    }
    ~Program() {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished();
        }
    }
    QProcess& process() { return process_; }
    void say(const char* command) { process_.write(command); }
    bool reported(const QString& line) {
        return wait_until([&] {
            process_.waitForReadyRead(0);
            while (process_.canReadLine())
                lines_ << QString::fromUtf8(process_.readLine()).trimmed();
            return lines_.contains(line) ||
                   !lines_.filter(QRegularExpression("^(?:" + line + ")$")).isEmpty();
        });
    }
    int finished() {
        if (!process_.waitForFinished(DEADLINE_MS)) return -1;
        return process_.exitStatus() == QProcess::NormalExit ? process_.exitCode() : -1;
    }

  private:
    QProcess process_;
    QStringList lines_;
};

}  // namespace

class TrayProcessTest : public QObject {
    Q_OBJECT

    std::unique_ptr<VirtualDisplay> x_;
    std::unique_ptr<TrayHost> tray_;
    std::unique_ptr<korvalt::test::LoopbackServer> service_;
    std::atomic<int> sync_status_ = 200;

    TrayHost::Icon icon() {
        const auto icons = tray_->icons();
        return icons.empty() ? TrayHost::Icon{} : icons.front();
    }
    bool icon_shows(const std::string& state) {
        return wait_until([&] { return tray_->badge(built::SCREEN_GRAB, icon()) == state; });
    }
    // The top right of the screen, where the panel, the menu and the notices are;
    // `zoom` enlarges it pixel for pixel, so that an icon can be judged by eye.
    void keep_screen(const char* name, int width, int height, int zoom = 1) {
        tray_->grab(built::SCREEN_GRAB, screenshots() / name, SCREEN_WIDTH - width, 0, width,
                    height, zoom);
    }
    void open_menu() {
        const TrayHost::Icon at = icon();
        tray_->click(at.x + at.width / 2, at.y + at.height / 2, 3);
        QTest::qWait(700);  // the menu is up and holds the keyboard
    }

  private slots:
    void initTestCase() {
        x_ = std::make_unique<VirtualDisplay>(SCREEN_WIDTH, SCREEN_HEIGHT);
        tray_ = std::make_unique<TrayHost>(x_->name());
        service_ = std::make_unique<korvalt::test::LoopbackServer>();
        const auto answer = [this](const httplib::Request&, httplib::Response& reply) {
            reply.status = sync_status_;
            reply.set_content(R"({"ratings": []})", "application/json");
        };
        service_->post("/api/sync", answer);
        service_->get("/api/me", answer);
        fs::create_directories(screenshots());
    }
    void cleanupTestCase() {
        service_.reset();
        tray_.reset();
        x_.reset();
    }
    void init() { sync_status_ = 200; }

    void background_start_then_click_then_menu() {
        Session session(x_->name(), service_->origin());
        Program program(session, {"--background"});
        // Hidden at logon: the icon is docked, no window shows.
        QVERIFY(tray_->wait_for_icons(1));
        QVERIFY(program.reported(
            "status \\d\\d:\\d\\d:\\d\\d · Sauvegarde confirmée par le serveur\\."));
        QVERIFY(!tray_->window_visible(TITLE));
        QVERIFY(icon_shows("syncing"));
        keep_screen("tray-syncing.png", 60, 30, 4);

        // A click shows the window, as a later start does.
        const TrayHost::Icon at = icon();
        tray_->click(at.x + at.width / 2, at.y + at.height / 2, 1);
        QVERIFY(program.reported("shown"));
        QVERIFY(wait_until([&] { return tray_->window_visible(TITLE); }));

        // The menu, open; its second item suspends: the synchronisation ends and, out
        // of background mode since the click, the program stays.
        open_menu();
        keep_screen("tray-menu.png", 260, 160);
        tray_->key("Down");
        tray_->key("Down");
        tray_->key("Return");
        QVERIFY(program.reported("status Synchronisation suspendue\\."));
        QVERIFY(icon_shows("idle"));
        keep_screen("tray-idle.png", 60, 30, 4);
        QCOMPARE(program.process().state(), QProcess::Running);
        QCOMPARE(tray_->icons().size(), std::size_t(1));

        // Its last item quits, with status 0, and the icon goes.
        open_menu();
        tray_->key("Up");
        tray_->key("Return");
        QCOMPARE(program.finished(), 0);
        QVERIFY(tray_->wait_for_icons(0));
    }

    // Started at logon, « Suspendre » straight from the menu ends background mode as a
    // click on the icon would: the synchronisation stops, the program and its icon stay.
    void background_start_then_menu_suspends_and_stays() {
        Session session(x_->name(), service_->origin());
        Program program(session, {"--background"});
        QVERIFY(tray_->wait_for_icons(1));
        QVERIFY(program.reported(
            "status \\d\\d:\\d\\d:\\d\\d · Sauvegarde confirmée par le serveur\\."));
        open_menu();
        tray_->key("Down");
        tray_->key("Down");
        tray_->key("Return");
        QVERIFY(program.reported("status Synchronisation suspendue\\."));
        QVERIFY(icon_shows("idle"));
        QTest::qWait(1000);  // a few passes of the pump after the worker's end
        QCOMPARE(program.process().state(), QProcess::Running);
        QCOMPARE(tray_->icons().size(), std::size_t(1));
        QVERIFY2(!tray_->window_visible(TITLE), "the item shows nothing");
        open_menu();
        tray_->key("Up");
        tray_->key("Return");
        QCOMPARE(program.finished(), 0);
        QVERIFY(tray_->wait_for_icons(0));
    }

    // Started at logon on a device the service no longer knows: the synchronisation
    // stops, and the program stays behind its failed icon with its notice; a click
    // shows the window with the status.
    void background_start_whose_sync_fails_stays_in_the_tray() {
        sync_status_ = 401;
        Session session(x_->name(), service_->origin());
        Program program(session, {"--background"});
        QVERIFY(tray_->wait_for_icons(1));
        QVERIFY(program.reported("status .* Relancez la synchronisation pour réessayer\\."));
        QVERIFY(icon_shows("failed"));
        std::vector<TrayHost::Icon> notices;
        QVERIFY(wait_until([&] {
            notices = tray_->other_windows("korvalt_app_probe", TITLE);
            return notices.size() == 1;
        }));
        QTest::qWait(500);
        keep_screen("tray-stopped-at-logon.png", 360, 140);
        QCOMPARE(program.process().state(), QProcess::Running);
        QVERIFY(!tray_->window_visible(TITLE));

        const TrayHost::Icon at = icon();
        tray_->click(at.x + at.width / 2, at.y + at.height / 2, 1);
        QVERIFY(wait_until([&] { return tray_->window_visible(TITLE); }));
        program.say("quit\n");
        QCOMPARE(program.finished(), 0);
        QVERIFY(tray_->wait_for_icons(0));
    }

    void closing_while_syncing_keeps_the_icon() {
        Session session(x_->name(), service_->origin());
        Program program(session, {});
        QVERIFY(program.reported("ready"));
        QVERIFY(tray_->wait_for_icons(1));
        QVERIFY(program.reported("status Synchronisation active\\. .*|status \\d\\d:.*"));

        program.say("close\n");
        QVERIFY(wait_until([&] { return !tray_->window_visible(TITLE); }));
        QCOMPARE(program.process().state(), QProcess::Running);
        QCOMPARE(tray_->icons().size(), std::size_t(1));
        // The notice that it goes on, beside the icon; a click on it shows the window.
        std::vector<TrayHost::Icon> notices;
        QVERIFY(wait_until([&] {
            notices = tray_->other_windows("korvalt_app_probe", TITLE);
            return notices.size() == 1;
        }));
        QTest::qWait(500);
        keep_screen("tray-notice.png", 360, 140);
        const TrayHost::Icon notice = notices.front();
        tray_->click(notice.x + notice.width / 2, notice.y + notice.height / 2, 1);
        QVERIFY(wait_until([&] { return tray_->window_visible(TITLE); }));
        QVERIFY(tray_->other_windows("korvalt_app_probe", TITLE).empty());

        // Closed again: hidden, and nothing more said.
        program.say("close\n");
        QVERIFY(wait_until([&] { return !tray_->window_visible(TITLE); }));
        QTest::qWait(1000);
        QVERIFY(tray_->other_windows("korvalt_app_probe", TITLE).empty());

        // The menu's first item shows the window again.
        open_menu();
        tray_->key("Down");
        tray_->key("Return");
        QVERIFY(wait_until([&] { return tray_->window_visible(TITLE); }));
        QVERIFY(tray_->wait_for_icons(1));
        program.say("quit\n");
        QCOMPARE(program.finished(), 0);
        QVERIFY(tray_->wait_for_icons(0));
    }

    void failing_cycle_shows_on_the_icon() {
        sync_status_ = 500;
        Session session(x_->name(), service_->origin());
        Program program(session, {"--background"});
        QVERIFY(tray_->wait_for_icons(1));
        QVERIFY(program.reported("status Synchronisation en attente · réponse HTTP 500\\."));
        QVERIFY(icon_shows("failed"));
        keep_screen("tray-failed.png", 60, 30, 4);
        program.process().kill();
        program.finished();
        QVERIFY(tray_->wait_for_icons(0));
    }
};

QTEST_GUILESS_MAIN(TrayProcessTest)
#include "tray_process_test.moc"
