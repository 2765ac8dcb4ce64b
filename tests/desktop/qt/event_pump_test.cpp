// The event pump and the worker helper: each kind reaches its own handler with its
// payload, a pass takes as many messages as the pump is set for, a handler can end a
// pass, posts wake the pump and nothing runs at rest, and a message nobody handles is
// a fault that shows rather than vanishes.
#include <QElapsedTimer>
#include <QTest>
#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/errors.hpp"
#include "windows_app/logic/worker.hpp"
#include "windows_app/qt/event_pump.hpp"

using namespace korvalt::desktop;

namespace {

constexpr EventKind<std::string> TEXT{"text"};
constexpr EventKind<int> NUMBER{"number"};
constexpr EventKind<Nothing> END{"end"};
// The same name with another payload type: a mistake the pump must refuse loudly.
constexpr EventKind<double> WRONG_NUMBER{"number"};

}  // namespace

class EventPumpTest : public QObject {
    Q_OBJECT

    std::shared_ptr<EventQueue> queue_;
    std::vector<std::string> seen_;

    std::unique_ptr<EventPump> pump(int per_pass) {
        auto made =
            std::make_unique<EventPump>(queue_, std::chrono::milliseconds(10), per_pass, nullptr);
        made->on(TEXT, [this](const std::string& text) { seen_.push_back(text); });
        made->on(NUMBER, [this](int n) { seen_.push_back(std::to_string(n)); });
        made->on(END, [this] {
            seen_.push_back("end");
            return After::end_pass;
        });
        return made;
    }

  private slots:
    void init() {
        queue_ = std::make_shared<EventQueue>();
        seen_.clear();
    }

    void a_pass_takes_what_the_pump_is_set_for() {
        auto all = pump(0);
        queue_->post(TEXT, "a");
        queue_->post(NUMBER, 7);
        queue_->post(TEXT, "b");
        all->pass();
        QCOMPARE(seen_, (std::vector<std::string>{"a", "7", "b"}));

        seen_.clear();
        auto one = pump(1);
        queue_->post(TEXT, "c");
        queue_->post(TEXT, "d");
        one->pass();
        QCOMPARE(seen_, std::vector<std::string>{"c"});
        one->pass();
        QCOMPARE(seen_, (std::vector<std::string>{"c", "d"}));
    }

    void a_handler_can_end_the_pass() {
        auto all = pump(0);
        queue_->post(TEXT, "a");
        queue_->post(END);
        queue_->post(TEXT, "b");
        all->pass();
        QCOMPARE(seen_, (std::vector<std::string>{"a", "end"}));
        all->pass();
        QCOMPARE(seen_, (std::vector<std::string>{"a", "end", "b"}));
    }

    // Nothing runs at rest; a post from any thread wakes the pump, which takes the
    // message at once and is at rest again.
    void posts_wake_the_pump_and_nothing_ticks_at_rest() {
        auto all = pump(0);
        int passes = 0;
        connect(all.get(), &EventPump::passed, this, [&] { ++passes; });
        all->start();
        QTRY_COMPARE(passes, 1);  // the first pass, one interval after the start
        QTest::qWait(150);        // fifteen intervals
        QCOMPARE(passes, 1);
        QVERIFY(!all->scheduled());
        QVERIFY(all->active());

        std::thread worker([queue = queue_] { queue->post(TEXT, "a"); });
        worker.join();
        QTRY_COMPARE(seen_, std::vector<std::string>{"a"});
        QCOMPARE(passes, 2);
        QTest::qWait(100);
        QCOMPARE(passes, 2);
        QVERIFY(!all->scheduled());

        // A wake without a message runs a pass too: what the pass looks at may have
        // changed.
        queue_->wake();
        QTRY_COMPARE(passes, 3);
    }

    // A pass that leaves messages behind is followed by another without any new post;
    // two passes are always at least an interval apart.
    void leftovers_come_in_later_passes_an_interval_apart() {
        auto one = std::make_unique<EventPump>(queue_, std::chrono::milliseconds(60), 1, nullptr);
        std::vector<qint64> at;
        QElapsedTimer clock;
        clock.start();
        one->on(TEXT, [&](const std::string& text) {
            seen_.push_back(text);
            at.push_back(clock.elapsed());
        });
        one->start();
        queue_->post(TEXT, "a");
        queue_->post(TEXT, "b");
        queue_->post(TEXT, "c");
        QTRY_COMPARE(seen_, (std::vector<std::string>{"a", "b", "c"}));
        for (std::size_t i = 1; i < at.size(); ++i) QVERIFY2(at[i] - at[i - 1] >= 55, "too soon");
        QVERIFY(!one->scheduled());

        auto all = pump(0);
        all->start();
        seen_.clear();
        queue_->post(TEXT, "d");
        queue_->post(END);
        queue_->post(TEXT, "e");
        QTRY_COMPARE(seen_, (std::vector<std::string>{"d", "end", "e"}));
    }

    void a_pump_that_stops_takes_nothing_more() {
        auto all = pump(0);
        bool go_on = true;
        all->before_pass([&] { return go_on; });
        all->start();
        queue_->post(TEXT, "a");
        QTRY_COMPARE(seen_, std::vector<std::string>{"a"});
        go_on = false;
        queue_->post(TEXT, "b");
        QTRY_VERIFY(!all->active());
        queue_->post(TEXT, "c");
        QTest::qWait(50);
        QCOMPARE(seen_, std::vector<std::string>{"a"});
        QVERIFY(!all->scheduled());
    }

    // A pump that drains its queue itself (the ranked window's replies).
    void a_draining_pump_is_called_when_woken() {
        int drained = 0;
        EventPump drain(
            queue_, std::chrono::milliseconds(10),
            [&] {
                if (queue_->take()) ++drained;
            },
            nullptr);
        drain.start();
        queue_->post(NUMBER, 1);
        queue_->post(NUMBER, 2);
        QTRY_COMPARE(drained, 2);
        QTest::qWait(50);
        QVERIFY(!drain.scheduled());
    }

    // Workers keep posting while pumps come and go: a pump that is gone is never woken.
    void posting_while_pumps_come_and_go() {
        std::atomic<bool> done = false;
        std::thread worker([queue = queue_, &done] {
            while (!done) queue->post(NUMBER, 1);
        });
        for (int i = 0; i < 50; ++i) {
            auto all = pump(0);
            all->start();
            QTest::qWait(1);
        }
        done = true;
        worker.join();
    }

    void unhandled_kinds_and_wrong_payloads_are_faults() {
        auto all = pump(0);
        queue_->post(EventKind<std::string>{"misspelt"}, "x");
        QVERIFY_THROWS_EXCEPTION(std::logic_error, all->pass());
        queue_->post(WRONG_NUMBER, 1.5);
        QVERIFY_THROWS_EXCEPTION(std::logic_error, all->pass());
        QVERIFY_THROWS_EXCEPTION(std::logic_error,
                                 all->on(TEXT, [](const std::string&) {}));  // a second handler
    }

    // The families a job reports become its message; other failures end it quietly.
    void a_worker_reports_exactly_the_families_it_names() {
        struct Case {
            std::function<void()> job;
            unsigned reported;
            std::vector<std::string> messages;
        };
        const Case cases[] = {
            {[] { throw korvalt::NetworkError("réseau"); }, OS_ERRORS, {"réseau"}},
            {[] { throw korvalt::ValueError("valeur"); }, OS_ERRORS | VALUE_ERRORS, {"valeur"}},
            {[] { throw korvalt::ValueError("valeur"); }, OS_ERRORS, {}},
            {[] { throw korvalt::ProcessError("processus"); }, PROCESS_ERRORS, {"processus"}},
            {[] { throw std::logic_error("autre"); }, OS_ERRORS | VALUE_ERRORS, {}},
            {[] {}, OS_ERRORS, {}},
        };
        for (const auto& c : cases) {
            std::vector<std::string> messages;
            run_reporting(c.job, c.reported,
                          [&](const std::string& message) { messages.push_back(message); });
            QCOMPARE(messages, c.messages);
        }
    }
};

QTEST_GUILESS_MAIN(EventPumpTest)
#include "event_pump_test.moc"
