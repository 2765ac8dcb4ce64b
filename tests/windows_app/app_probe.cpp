// The desktop program exactly as KorvaltSync runs it, plus a report on standard
// output of what its main window does, for tests and benchmarks that drive real
// processes:
//   "ready"  the main window is on screen (the event loop runs, the window exposed);
//            the probe then hides it, so that each later show is seen
//   "shown"  the main window was shown again
//   "tick"   one pass of the event pump has finished
// Nothing of this is in KorvaltSync: the probe attaches itself from the outside
// when the application object is created.
#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <cstdio>

#include "windows_app/entry.hpp"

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
        if (auto* pump = window->findChild<QTimer*>("korvalt-pump")) {
            // Connected after the controller: runs once its pass is over.
            QObject::connect(pump, &QTimer::timeout, this, [] { say("tick"); });
        }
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
            QTimer::singleShot(0, window_, [w = window_] { w->hide(); });
        }
        return false;
    }

  private:
    void ready() {
        ready_ = true;
        say("ready");
        QTimer::singleShot(0, window_, [w = window_] { w->hide(); });
    }

    QWidget* window_;
    bool ready_ = false;
};

void attach() {
    QTimer::singleShot(0, [] {
        if (QWidget* window = main_window()) new Observer(window);
    });
}

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(attach)

int main(int argc, char** argv) {
    return korvalt::desktop::main_entry(argc, argv);
}
