// The event pump and the worker helper: each kind reaches its own handler with its
// payload, a pass takes as many messages as the pump is set for, a handler can end a
// pass, and a message nobody handles is a fault that shows rather than vanishes.
#include <QTest>
#include <stdexcept>
#include <string>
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

    void the_timer_runs_passes_until_stopped() {
        auto all = pump(0);
        bool go_on = true;
        all->before_pass([&] { return go_on; });
        all->start();
        queue_->post(TEXT, "a");
        QTRY_COMPARE(seen_, std::vector<std::string>{"a"});
        QVERIFY(all->active());
        go_on = false;
        QTRY_VERIFY(!all->active());
        queue_->post(TEXT, "b");
        QTest::qWait(50);
        QCOMPARE(seen_, std::vector<std::string>{"a"});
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
