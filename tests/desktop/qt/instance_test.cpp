// The single-instance guard within one process: each Instance takes its own lock, so
// several of them here behave as several starts of the program would.
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "platform/errors.hpp"
#include "platform/instance.hpp"

using korvalt::platform::Instance;

class InstanceTest : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> runtime_;

    QStringList files() const { return QDir(runtime_->path()).entryList(QDir::Files); }

  private slots:
    void init() {
        runtime_ = std::make_unique<QTemporaryDir>();
        qputenv("XDG_RUNTIME_DIR", runtime_->path().toUtf8());
    }

    void first_is_primary_and_later_starts_are_not() {
        Instance first(false);
        QVERIFY(first.primary());
        Instance second(false);
        QVERIFY(!second.primary());
        Instance third(true);
        QVERIFY(!third.primary());
    }

    void later_start_requests_one_show_and_several_count_as_one() {
        Instance first(true);
        QVERIFY(!first.should_show());
        { Instance later(false); }
        { Instance again(false); }
        QVERIFY(first.should_show());
        QVERIFY(!first.should_show());
        { Instance once_more(false); }
        QVERIFY(first.should_show());
    }

    // The first instance hears of each request as it comes, without looking for it:
    // once for requests that come together, never for a background start, and no more
    // once the guard is closed.
    void a_watch_tells_of_each_request_as_it_comes() {
        auto first = std::make_unique<Instance>(true);
        auto told = std::make_shared<std::atomic<int>>(0);
        first->watch([told] { ++*told; });
        { Instance logon(true); }
        QTest::qWait(100);
        QCOMPARE(told->load(), 0);

        { Instance later(false); }
        QTRY_COMPARE(told->load(), 1);
        QVERIFY(first->should_show());
        QVERIFY(!first->should_show());

        { Instance again(false); }
        QTRY_COMPARE(told->load(), 2);
        QVERIFY(first->should_show());

        // Closed: a later start is the first instance, and the old watch is over.
        first->close();
        Instance next(false);
        QVERIFY(next.primary());
        { Instance later(false); }
        QTest::qWait(100);
        QCOMPARE(told->load(), 2);
    }

    // A request left before the watch began is told at once.
    void a_request_before_the_watch_is_told() {
        Instance first(true);
        { Instance later(false); }
        auto told = std::make_shared<std::atomic<int>>(0);
        first.watch([told] { ++*told; });
        QTRY_COMPARE(told->load(), 1);
        QVERIFY(first.should_show());
        // A later start's guard has nothing to watch.
        Instance second(true);
        second.watch([told] { *told += 100; });
        { Instance again(false); }
        QTRY_COMPARE(told->load(), 2);
    }

    // The kernel keeps a bounded queue of a watch's events (max_queued_events) and, when
    // it is full, drops the rest behind one overflow event. While the first request is
    // being told, the watch reads nothing: the folder is flooded past that bound, then
    // a second request comes, whose own event is dropped. The overflow alone tells of it.
    void a_request_lost_in_an_overflow_of_the_watch_is_told() {
        std::ifstream limit_file("/proc/sys/fs/inotify/max_queued_events");
        long limit = 0;
        if (!(limit_file >> limit) || limit <= 0) QSKIP("the system does not say its queue bound");

        struct Told {
            std::mutex mutex;
            std::condition_variable changed;
            int calls = 0;
            bool released = false;
        };
        auto told = std::make_shared<Told>();
        auto release = [told] {
            const std::lock_guard hold(told->mutex);
            told->released = true;
            told->changed.notify_all();
        };
        struct ReleaseAtEnd {
            std::function<void()> release;
            ~ReleaseAtEnd() { release(); }
        } at_end{release};

        // The first request comes before the watch begins, so that it is told once, by
        // the watch's first look, and not again by an event of its own.
        Instance first(true);
        { Instance later(false); }
        first.watch([told] {
            std::unique_lock hold(told->mutex);
            ++told->calls;
            told->changed.notify_all();
            // The first call holds the watch until the test lets it go.
            told->changed.wait_for(hold, std::chrono::seconds(30), [&] { return told->released; });
        });
        {
            std::unique_lock hold(told->mutex);
            QVERIFY(told->changed.wait_for(hold, std::chrono::seconds(20),
                                           [&] { return told->calls == 1; }));
        }
        QVERIFY(first.should_show());

        // A watch of our own with the same events, to see that the flood overflows it.
        const QByteArray runtime = runtime_->path().toLocal8Bit();
        const int witness = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
        QVERIFY(witness >= 0);
        QVERIFY(::inotify_add_watch(witness, runtime.constData(), IN_CREATE | IN_MOVED_TO) >= 0);
        const std::string a = runtime.toStdString() + "/a", b = runtime.toStdString() + "/b";
        ::close(::open(a.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600));
        for (long i = 0; i <= limit; ++i) {
            // Each rename's event names the other file, so the kernel merges none.
            QCOMPARE(
                ::rename(i % 2 == 0 ? a.c_str() : b.c_str(), i % 2 == 0 ? b.c_str() : a.c_str()),
                0);
        }
        { Instance again(false); }
        bool overflowed = false;
        alignas(inotify_event) char buffer[4096];
        for (ssize_t got; (got = ::read(witness, buffer, sizeof buffer)) > 0;) {
            for (ssize_t at = 0; at < got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                overflowed = overflowed || (event->mask & IN_Q_OVERFLOW) != 0;
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
        ::close(witness);
        QVERIFY(overflowed);

        release();
        QVERIFY(QTest::qWaitFor(
            [&] {
                const std::lock_guard hold(told->mutex);
                return told->calls >= 2;
            },
            20000));
        QVERIFY(first.should_show());
    }

    void background_start_requests_nothing() {
        Instance first(false);
        { Instance logon(true); }
        QVERIFY(!first.should_show());
    }

    void only_the_first_instance_takes_requests() {
        Instance first(false);
        Instance second(false);
        QVERIFY(!second.should_show());
        QVERIFY(first.should_show());
    }

    void closing_frees_the_guard_and_a_dead_instances_request_is_dropped() {
        auto first = std::make_unique<Instance>(false);
        { Instance later(false); }  // request left unanswered
        first->close();
        first->close();  // idempotent
        // The next start is first, and starts hidden despite the old request.
        Instance next(true);
        QVERIFY(next.primary());
        QVERIFY(!next.should_show());
        first.reset();
        QVERIFY(next.primary());
    }

    void child_processes_do_not_keep_the_guard() {
        // A browser started by the program may outlive it; it must not hold the guard.
        auto first = std::make_unique<Instance>(false);
        QProcess browser;
        browser.start("sleep", {"30"});
        QVERIFY(browser.waitForStarted());
        first.reset();
        Instance next(false);
        QVERIFY(next.primary());
        browser.kill();
        browser.waitForFinished();
    }

    void without_runtime_dir_uses_a_private_folder() {
        QTemporaryDir tmp;
        qunsetenv("XDG_RUNTIME_DIR");
        qputenv("TMPDIR", tmp.path().toUtf8());
        const QString folder = tmp.path() + "/korvalt-sync-" + QString::number(geteuid());
        {
            Instance first(false);
            QVERIFY(first.primary());
            struct stat info {};
            QCOMPARE(::lstat(folder.toLocal8Bit().constData(), &info), 0);
            QVERIFY(S_ISDIR(info.st_mode));
            QCOMPARE(info.st_mode & 0777, 0700u);
            Instance second(true);
            QVERIFY(!second.primary());
        }
        qunsetenv("TMPDIR");
    }

    void refuses_a_folder_that_others_could_have_made_or_can_enter_data() {
        QTest::addColumn<QString>("kind");
        QTest::newRow("open to others") << "mode 0755";
        QTest::newRow("symbolic link") << "link";
        QTest::newRow("another owner") << "owner";
    }
    void refuses_a_folder_that_others_could_have_made_or_can_enter() {
        QFETCH(QString, kind);
        QTemporaryDir tmp;
        qunsetenv("XDG_RUNTIME_DIR");
        qputenv("TMPDIR", tmp.path().toUtf8());
        const QByteArray folder =
            (tmp.path() + "/korvalt-sync-" + QString::number(geteuid())).toLocal8Bit();
        if (kind == "mode 0755") {
            QCOMPARE(::mkdir(folder.constData(), 0700), 0);
            QCOMPARE(::chmod(folder.constData(), 0755), 0);
        } else if (kind == "link") {
            const QByteArray target = (tmp.path() + "/elsewhere").toLocal8Bit();
            QCOMPARE(::mkdir(target.constData(), 0700), 0);
            QCOMPARE(::symlink(target.constData(), folder.constData()), 0);
        } else {
            if (geteuid() != 0) QSKIP("giving a folder to another user needs root");
            QCOMPARE(::mkdir(folder.constData(), 0700), 0);
            QCOMPARE(::chown(folder.constData(), 65534, 65534), 0);
        }
        QVERIFY_THROWS_EXCEPTION(korvalt::OsError, Instance(false));
        qunsetenv("TMPDIR");
    }

    void unusable_runtime_dir_is_an_os_error() {
        qputenv("XDG_RUNTIME_DIR", (runtime_->path() + "/missing").toUtf8());
        QVERIFY_THROWS_EXCEPTION(korvalt::OsError, Instance(false));
    }
};

QTEST_GUILESS_MAIN(InstanceTest)
#include "instance_test.moc"
