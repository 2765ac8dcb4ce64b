// The desktop program exactly as KorvaltSync runs it, plus a report on standard
// output of what its main window does, for tests and benchmarks that drive real
// processes:
//   "ready"  the main window is on screen (the event loop runs, the window exposed);
//            the probe then hides it, so that each later show is seen
//   "shown"  the main window was shown again
//   "tick"   one pass of the event pump has finished
//   "status <text>"  the status line shows a new text (looked at after each pass)
// It obeys three lines on standard input: "quit" works the "Quitter" button, "close"
// the window frame's close button, "pass" runs one pass of the pump at once. With
// KORVALT_PROBE_SERVER set, the program talks to that service origin instead of the one built in;
// with KORVALT_PROBE_KEEP_WINDOWS set, it leaves the main window shown once it is (tests that look
// at the screen). Nothing of this is in KorvaltSync: the probe attaches itself from the outside
// when the application object is created.
#include <unistd.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QLabel>
#include <QSocketNotifier>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "windows_app/qt/entry.hpp"
#include "windows_app/qt/event_pump.hpp"

namespace {

void say(const char* line) {
    std::printf("%s\n", line);
    std::fflush(stdout);
}

QWidget* main_window() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->objectName() == "korvalt-main") return widget;
    }
    return nullptr;
}

class Observer : public QObject {
  public:
    explicit Observer(QWidget* window) : QObject(window), window_(window) {
        if (auto* pump = window->findChild<korvalt::desktop::EventPump*>("korvalt-pump")) {
            QObject::connect(pump, &korvalt::desktop::EventPump::passed, this, [this] {
                report_status();
                say("tick");
            });
        }
        report_status();
        commands_ = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, this);
        QObject::connect(commands_, &QSocketNotifier::activated, this, [this] { obey(); });
        if (window->isVisible()) {
            QWindow* handle = window->windowHandle();
            if (handle != nullptr && handle->isExposed()) {
                ready();
            } else if (handle != nullptr) {
                handle->installEventFilter(this);
            }
        }
        window->installEventFilter(this);
    }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (!ready_ && event->type() == QEvent::Expose && window_->windowHandle() == watched &&
            window_->windowHandle()->isExposed()) {
            ready();
        } else if (ready_ && watched == window_ && event->type() == QEvent::Show) {
            say("shown");
            if (!keep_) QTimer::singleShot(0, window_, [w = window_] { w->hide(); });
        } else if (!ready_ && keep_ && watched == window_ && event->type() == QEvent::Show) {
            say("shown");  // hidden at start, shown since
        }
        return false;
    }

  private:
    void report_status() {
        auto* label = window_->findChild<QLabel*>("status");
        if (label == nullptr || label->text() == status_) return;
        status_ = label->text();
        say(("status " + status_.toStdString()).c_str());
    }

    void obey() {
        char buffer[256];
        const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (got <= 0) {
            commands_->setEnabled(false);  // end of input: nothing more to obey
            return;
        }
        input_.append(buffer, static_cast<std::size_t>(got));
        for (auto end = input_.find('\n'); end != std::string::npos; end = input_.find('\n')) {
            const std::string command = input_.substr(0, end);
            input_.erase(0, end + 1);
            if (command == "quit") {
                if (auto* quit = window_->findChild<QAbstractButton*>("quit_button")) quit->click();
            } else if (command == "close") {
                window_->close();
            } else if (command == "pass") {
                // The pump runs only when something wakes it: a test that must see that
                // nothing happened asks for a pass of its own.
                if (auto* pump = window_->findChild<korvalt::desktop::EventPump*>("korvalt-pump"))
                    pump->pass();
            }
        }
    }

    void ready() {
        ready_ = true;
        say("ready");
        if (!keep_) QTimer::singleShot(0, window_, [w = window_] { w->hide(); });
    }

    QWidget* window_;
    const bool keep_ = qEnvironmentVariableIsSet("KORVALT_PROBE_KEEP_WINDOWS");
    bool ready_ = false;
    QString status_;
    QSocketNotifier* commands_ = nullptr;
    std::string input_;
};

void attach() {
    QTimer::singleShot(0, [] {
        if (QWidget* window = main_window()) new Observer(window);
    });
}

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(attach)

int main(int argc, char** argv) {
    return korvalt::desktop::main_entry(argc, argv, [] {
        auto environment = korvalt::desktop::Environment::production();
        if (const char* server = std::getenv("KORVALT_PROBE_SERVER")) environment.server = server;
        return environment;
    });
}
