// The single instance across real processes: the real KorvaltSync for every start
// under test, and korvalt_app_probe (the same program reporting "ready", "shown" and
// "tick" for each pump pass) wherever the test must see the first instance's window.
// Every case has its own runtime folder, so cases and test runs never meet.
// The sync worker's cases give the probe a loopback service of their own.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>

#include "platform/crash_report.hpp"
#include "sync/device_token.hpp"
#include "sync/diagnostics.hpp"
#include "sync/paths.hpp"
#include "tests/support/built_paths.hpp"
#include "tests/support/loopback_server.hpp"
#include "tests/support/sample_game.hpp"
#include "tests/support/temp_dir.hpp"
#include "windows_app/core/settings.hpp"

namespace built = korvalt::test::built;

namespace {

constexpr int DEADLINE_MS = 30000;  // a failure deadline only; a pass takes far less

struct Session {
    QTemporaryDir root;
    QString run;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();

    Session() {
        run = root.path() + "/run";
        QDir().mkpath(run);
        QFile::setPermissions(run, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        env.insert("XDG_RUNTIME_DIR", run);
        env.insert("HOME", root.path() + "/home");
        env.insert("LOCALAPPDATA", root.path() + "/local");
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("BROWSER", "true");
    }

    std::unique_ptr<QProcess> start(const QString& program, const QStringList& args = {}) {
        auto process = std::make_unique<QProcess>();
        process->setProcessEnvironment(env);
        process->start(program, args);
        if (!process->waitForStarted(DEADLINE_MS))
            qWarning("could not start %s", qPrintable(program));
        return process;
    }

    QStringList guard_files() const { return QDir(run).entryList(QDir::Files | QDir::Hidden); }
};

struct Result {
    int status = -1;
    QByteArray out, err;
};

Result finish(QProcess& process) {
    Result result;
    if (!process.waitForFinished(DEADLINE_MS)) {
        process.kill();
        process.waitForFinished();
    }
    result.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.out = process.readAllStandardOutput();
    result.err = process.readAllStandardError();
    return result;
}

Result run_gui(Session& session, const QStringList& args) {
    auto process = session.start(built::GUI_EXE, args);
    return finish(*process);
}

// The probe's report, line by line.
class Probe {
  public:
    explicit Probe(Session& session, const QStringList& args = {})
        : process_(session.start(built::APP_PROBE_EXE, args)) {}
    ~Probe() {
        if (process_->state() != QProcess::NotRunning) {
            ::kill(static_cast<pid_t>(process_->processId()), SIGCONT);
            process_->kill();
            process_->waitForFinished();
        }
    }

    QProcess& process() { return *process_; }

    // Everything reported so far: all that is in the pipe now, not only what
    // QProcess happened to have read.
    const QStringList& lines() {
        while (process_->state() == QProcess::Running && process_->waitForReadyRead(0)) {
        }
        while (process_->canReadLine()) {
            lines_ << QString::fromUtf8(process_->readLine()).trimmed();
        }
        return lines_;
    }
    // Waits until `line` has been reported `times` times after position `from`.
    bool wait_for(const QString& line, int times = 1, int from = 0) {
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < DEADLINE_MS) {
            if (lines().mid(from).count(line) >= times) return true;
            process_->waitForReadyRead(100);
            if (process_->state() == QProcess::NotRunning && !process_->canReadLine()) {
                return lines().mid(from).count(line) >= times;
            }
        }
        return false;
    }
    int position() { return static_cast<int>(lines().size()); }
    // One pass of the pump, asked for now and waited for: whatever was waiting for the
    // first instance has been handled once it returns.
    bool pass() {
        const int from = position();
        process_->write("pass\n");
        return wait_for("tick", 1, from);
    }

  private:
    std::unique_ptr<QProcess> process_;
    QStringList lines_;
};

// Whether process `pid` holds a flock on a file of `folder`, read from /proc/locks:
// watching the guard from outside without taking it ourselves.
bool holds_guard(qint64 pid, const QString& folder) {
    QSet<QString> inodes;
    for (const QString& name : QDir(folder).entryList(QDir::Files)) {
        struct stat info {};
        if (::stat(QFile::encodeName(folder + "/" + name).constData(), &info) == 0) {
            inodes.insert(QString::number(info.st_ino));
        }
    }
    QFile locks("/proc/locks");
    if (!locks.open(QIODevice::ReadOnly)) return false;
    for (const QByteArray& line : locks.readAll().split('\n')) {
        const QStringList words = QString::fromLatin1(line).simplified().split(' ');
        const auto at = words.indexOf("FLOCK");
        if (at < 0 || words.size() < at + 5) continue;
        if (words[at + 3] == QString::number(pid) &&
            inodes.contains(words[at + 4].section(':', -1))) {
            return true;
        }
    }
    return false;
}

bool wait_until_guard_held(QProcess& process, const QString& folder) {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < DEADLINE_MS && process.state() == QProcess::Running) {
        if (holds_guard(process.processId(), folder)) return true;
        QTest::qWait(20);
    }
    return false;
}

// A game folder with the addon and one account's save (written long ago, so the
// sync loop uploads it at once), stored in the session's windows.json with a device
// token for `server`: a start of the program synchronises at once, without pairing.
void prepare_sync(Session& session, const std::string& server, bool token = true) {
    namespace fs = std::filesystem;
    const fs::path root = session.root.path().toStdString();
    const fs::path game = korvalt::test::make_game(root / "game/_forever_", {"A"});
    const fs::path save = korvalt::test::save_of(game, "A");
    const fs::path data = root / "local/Korvalt";
    korvalt::desktop::write_settings(data, game, save);
    if (token) korvalt::device_token(server, korvalt::path_text(save), false, true, data);
    session.env.insert("KORVALT_PROBE_SERVER", QString::fromStdString(server));
}

// Holds every request to a path open until released (or a failure deadline).
class Gate {
  public:
    void hold(const httplib::Request&, httplib::Response& response) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, std::chrono::milliseconds(DEADLINE_MS), [this] { return open_; });
        response.set_content("{\"ratings\": []}", "application/json");
    }
    void release() {
        {
            std::lock_guard lock(mutex_);
            open_ = true;
        }
        changed_.notify_all();
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = false;
};

bool wait_until(const std::function<bool()>& done) {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < DEADLINE_MS) {
        if (done()) return true;
        QTest::qWait(20);
    }
    return done();
}

}  // namespace

class ProcessesTest : public QObject {
    Q_OBJECT

  private slots:
    void second_start_brings_the_first_forward_within_one_pump_pass() {
        Session session;
        Probe first(session);
        QVERIFY(first.wait_for("ready"));
        QVERIFY(first.wait_for("tick"));
        QVERIFY(!first.lines().contains("shown"));

        const int before = first.position();
        const Result second = run_gui(session, {});
        QCOMPARE(second.status, 0);
        QCOMPARE(second.out, QByteArray());
        QCOMPARE(second.err, QByteArray());

        // Once the second start has ended, its request is in place: of the passes
        // reported from here, only one may have begun before it, so the window shows
        // before a second pass ends (or was shown before we looked).
        const int cut = first.position();
        QVERIFY(first.wait_for("shown", 1, before));
        const auto shown = static_cast<int>(first.lines().indexOf("shown", before));
        const QStringList between = first.lines().mid(cut, std::max(0, shown - cut));
        QVERIFY2(between.count("tick") <= 1, qPrintable(first.lines().mid(before).join(' ')));
    }

    void background_start_ends_silently() {
        Session session;
        Probe first(session);
        QVERIFY(first.wait_for("ready"));

        const Result logon = run_gui(session, {"--background"});
        QCOMPARE(logon.status, 0);
        QCOMPARE(logon.out, QByteArray());
        QCOMPARE(logon.err, QByteArray());

        QVERIFY(first.pass());
        QVERIFY(!first.lines().contains("shown"));
        QCOMPARE(first.process().state(), QProcess::Running);
    }

    void two_quick_requests_cause_one_show() {
        Session session;
        Probe first(session);
        QVERIFY(first.wait_for("ready"));
        // Held between two passes, as two starts within one pump period would be.
        ::kill(static_cast<pid_t>(first.process().processId()), SIGSTOP);
        QCOMPARE(run_gui(session, {}).status, 0);
        QCOMPARE(run_gui(session, {}).status, 0);
        ::kill(static_cast<pid_t>(first.process().processId()), SIGCONT);

        QVERIFY(first.wait_for("shown"));
        QVERIFY(first.pass());
        QCOMPARE(first.lines().count("shown"), 1);

        // A request after that is a new show.
        QCOMPARE(run_gui(session, {}).status, 0);
        QVERIFY(first.wait_for("shown", 2));
    }

    void crashed_first_instance_does_not_block_the_next_start() {
        Session session;
        auto crashed = session.start(built::GUI_EXE);
        QVERIFY(wait_until_guard_held(*crashed, session.run));
        // A show request it never answers, then a crash.
        ::kill(static_cast<pid_t>(crashed->processId()), SIGSTOP);
        QCOMPARE(run_gui(session, {}).status, 0);
        ::kill(static_cast<pid_t>(crashed->processId()), SIGKILL);
        QVERIFY(crashed->waitForFinished(DEADLINE_MS));

        Probe next(session);
        QVERIFY(next.wait_for("ready"));
        QVERIFY(next.pass());
        QVERIFY2(!next.lines().contains("shown"), "the dead instance's request was replayed");
        QVERIFY(holds_guard(next.process().processId(), session.run));
    }

    // Killed from outside with a fault signal, the real program leaves its crash report;
    // the next start tells the player of it, once.
    void a_crash_leaves_its_report_and_is_told_at_the_next_start() {
        // No core file beside the tests (the children inherit the limit).
        const rlimit no_core{0, 0};
        setrlimit(RLIMIT_CORE, &no_core);
        Session session;
        const std::filesystem::path data =
            std::filesystem::path(session.root.path().toStdString()) / "local" / "Korvalt";
        const auto journal_says = [&data](const std::string& text) {
            return QTest::qWaitFor(
                [&] {
                    std::error_code missing;
                    return std::filesystem::exists(data / "logs/KorvaltSync.log", missing) &&
                           korvalt::test::read_file(data / "logs/KorvaltSync.log").find(text) !=
                               std::string::npos;
                },
                DEADLINE_MS);
        };
        auto crashed = session.start(built::GUI_EXE);
        // Its handlers are in place once the journal has its start.
        QVERIFY(journal_says(" info démarrage: données dans "));
        ::kill(static_cast<pid_t>(crashed->processId()), SIGSEGV);
        QVERIFY(crashed->waitForFinished(DEADLINE_MS));
        QCOMPARE(crashed->exitStatus(), QProcess::CrashExit);
        const auto reports = korvalt::platform::crash_reports(data / "crashes");
        QCOMPARE(reports.size(), std::size_t(1));
        const std::string report = korvalt::test::read_file(reports[0]);
        QVERIFY2(report.find("KorvaltSync · rapport de plantage") != std::string::npos,
                 report.c_str());
        QVERIFY2(report.find("Signal : 11 · SIGSEGV") != std::string::npos, report.c_str());

        auto next = session.start(built::GUI_EXE);
        QVERIFY(journal_says(" info démarrage: plantage précédent signalé au joueur"));
        QVERIFY(korvalt::untold_crashes(data).empty());
        next->kill();
        next->waitForFinished();
    }

    void smoke_test_never_touches_the_guard_data() {
        QTest::addColumn<QStringList>("args");
        QTest::newRow("smoke test") << QStringList{"--smoke-test"};
        QTest::newRow("with background") << QStringList{"--smoke-test", "--background"};
        QTest::newRow("background first") << QStringList{"--background", "--smoke-test"};
    }
    void smoke_test_never_touches_the_guard() {
        QFETCH(QStringList, args);
        Session session;
        Probe first(session);
        QVERIFY(first.wait_for("ready"));
        const QStringList files = session.guard_files();

        const Result smoke = run_gui(session, args);
        QCOMPARE(smoke.status, 0);
        QCOMPARE(smoke.err, QByteArray());
        QVERIFY(first.pass());
        QVERIFY(!first.lines().contains("shown"));

        // Alone, it leaves no trace of a guard either.
        Session alone;
        QCOMPARE(run_gui(alone, args).status, 0);
        QCOMPARE(alone.guard_files(), QStringList());
        QCOMPARE(session.guard_files(), files);
    }

    void apply_update_with_other_than_three_arguments_starts_normally_data() {
        QTest::addColumn<QStringList>("args");
        QTest::newRow("flag alone") << QStringList{"--apply-update"};
        QTest::newRow("two after") << QStringList{"--apply-update", "staging", "12"};
        QTest::newRow("four after") << QStringList{"--apply-update", "staging", "12", "7", "8"};
        QTest::newRow("flag second") << QStringList{"staging", "--apply-update", "12", "7"};
    }
    void apply_update_with_other_than_three_arguments_starts_normally() {
        QFETCH(QStringList, args);
        Session session;
        auto program = session.start(built::GUI_EXE, args);
        QVERIFY(wait_until_guard_held(*program, session.run));
        // It is the first instance: a later start hands over and ends.
        QCOMPARE(run_gui(session, {"--background"}).status, 0);
        QCOMPARE(program->state(), QProcess::Running);
        program->terminate();
        QVERIFY(program->waitForFinished(DEADLINE_MS));
    }

    void guard_that_cannot_be_made_fails_the_start() {
        Session session;
        session.env.insert("XDG_RUNTIME_DIR", session.root.path() + "/missing");
        const Result start = run_gui(session, {});
        QCOMPARE(start.status, 1);
        QVERIFY2(start.err.startsWith("Korvalt Sync · ") && start.err.contains("/missing"),
                 start.err.constData());
    }

    void smoke_test_without_a_display_fails() {
        Session session;
        session.env.insert("QT_QPA_PLATFORM", "xcb");
        session.env.remove("DISPLAY");
        session.env.remove("WAYLAND_DISPLAY");
        const Result smoke = run_gui(session, {"--smoke-test"});
        QVERIFY(smoke.status != 0);
    }

    void updater_mode_fails_plainly_without_guard_or_window_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("message");
        QTest::newRow("no staging folder") << QStringList{"--apply-update", "staging", "12", "7"}
                                           << "Korvalt Sync · Dossier de mise à jour invalide.\n";
        QTest::newRow("bad process id")
            << QStringList{"--apply-update", "staging", "12", "x7"}
            << "Korvalt Sync · Identifiant de processus invalide : « x7 ».\n";
    }
    void updater_mode_fails_plainly_without_guard_or_window() {
        QFETCH(QStringList, args);
        QFETCH(QString, message);
        Session session;
        Probe first(session);
        QVERIFY(first.wait_for("ready"));
        const Result update = run_gui(session, args);
        QCOMPARE(update.status, 1);
        QCOMPARE(QString::fromUtf8(update.err), message);
        QCOMPARE(update.out, QByteArray());
        QVERIFY(first.pass());
        QVERIFY(!first.lines().contains("shown"));

        Session alone;
        QCOMPARE(run_gui(alone, args).status, 1);
        QCOMPARE(alone.guard_files(), QStringList());
    }

    // The process ends cleanly while its sync worker is still busy: nothing the worker
    // uses is torn down under it, and nothing waits for it.
    void quitting_while_the_worker_is_busy_data() {
        QTest::addColumn<bool>("in_request");
        QTest::addColumn<bool>("reply_at_quit");  // the reply arrives while the process ends
        QTest::newRow("inside a request") << true << false;
        QTest::newRow("reply during the end") << true << true;
        QTest::newRow("inside a pause") << false << false;
    }
    void quitting_while_the_worker_is_busy() {
        QFETCH(bool, in_request);
        QFETCH(bool, reply_at_quit);
        korvalt::test::LoopbackServer server;
        auto gate = std::make_shared<Gate>();
        if (!in_request) gate->release();
        server.post("/api/sync",
                    [gate](const httplib::Request& request, httplib::Response& response) {
                        gate->hold(request, response);
                    });
        Session session;
        prepare_sync(session, server.origin());
        Probe probe(session);
        QVERIFY(probe.wait_for("ready"));
        QVERIFY(wait_until([&] { return server.count("/api/sync") == 1; }));
        if (!in_request) {
            QVERIFY(wait_until([&] {
                return !probe.lines()
                            .filter(QRegularExpression("^status \\d\\d:\\d\\d:\\d\\d · Sauvegarde "
                                                       "confirmée par le serveur\\.$"))
                            .isEmpty();
            }));
        }

        if (in_request) {
            QVERIFY(probe.wait_for(
                "status Synchronisation active. Discord est associé. Vous pouvez fermer cette "
                "fenêtre."));
        }

        // Closing the window while it synchronises leaves the program running.
        probe.process().write("close\n");
        QVERIFY(probe.pass());
        QCOMPARE(probe.process().state(), QProcess::Running);

        probe.process().write("quit\n");
        if (reply_at_quit) gate->release();
        const Result end = finish(probe.process());
        // Without the reply: the program did not wait for its worker's request.
        QCOMPARE(server.count("/api/sync"), std::size_t(1));
        gate->release();
        QCOMPARE(end.status, 0);
        QVERIFY2(end.err.isEmpty(), end.err.constData());
    }

    // Hidden at logon with nothing to synchronise, the program ends by itself.
    void background_start_ends_when_there_is_nothing_to_sync_data() {
        QTest::addColumn<bool>("settings");
        QTest::newRow("no save") << false;
        QTest::newRow("save without a device token") << true;
    }
    void background_start_ends_when_there_is_nothing_to_sync() {
        QFETCH(bool, settings);
        Session session;
        if (settings) prepare_sync(session, "http://127.0.0.1:9", false);
        Probe probe(session, {"--background"});
        const Result end = finish(probe.process());
        QCOMPARE(end.status, 0);
        QVERIFY2(end.err.isEmpty(), end.err.constData());
        QVERIFY(!QString::fromUtf8(end.out).contains("ready"));
        if (settings) {
            QVERIFY(QString::fromUtf8(end.out).contains(
                "status Connectez votre compte Discord pour commencer."));
        }
    }
};

QTEST_GUILESS_MAIN(ProcessesTest)
#include "processes_test.moc"
