// The yardstick of the desktop program at start and at rest: a bare Qt Widgets window
// of the main window's size that shows one line of text (so the text stack is loaded,
// as in any window with words in it), built with the same toolkit and build settings.
// Like the program's probe, it says "ready" on standard output once its window is
// exposed on screen, so that both starts are timed the same way.
#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QVBoxLayout>
#include <QWidget>
#include <QWindow>
#include <cstdio>

namespace {

class ExposeReport : public QObject {
  public:
    using QObject::QObject;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        auto* window = qobject_cast<QWindow*>(watched);
        if (!said_ && event->type() == QEvent::Expose && window != nullptr && window->isExposed()) {
            said_ = true;
            std::printf("ready\n");
            std::fflush(stdout);
        }
        return false;
    }

  private:
    bool said_ = false;
};

}  // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QWidget window;
    window.setWindowTitle("Korvalt Sync");
    auto* layout = new QVBoxLayout(&window);
    layout->addWidget(new QLabel("Korvalt Sync", &window));
    window.resize(610, 405);
    window.winId();  // the native window now, to watch its first exposure
    window.windowHandle()->installEventFilter(new ExposeReport(&window));
    window.show();
    return application.exec();
}
