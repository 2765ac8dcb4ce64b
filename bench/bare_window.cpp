// The yardstick of the desktop program's memory at rest: a bare Qt Widgets window of
// the main window's size that shows one line of text (so the text stack is loaded, as
// in any window with words in it), built with the same toolkit and build settings.
#include <QApplication>
#include <QLabel>
#include <QVBoxLayout>
#include <QWidget>

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QWidget window;
    window.setWindowTitle("Korvalt Sync");
    auto* layout = new QVBoxLayout(&window);
    layout->addWidget(new QLabel("Korvalt Sync", &window));
    window.resize(610, 405);
    window.show();
    return application.exec();
}
