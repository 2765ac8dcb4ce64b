// The yardstick of the desktop program's memory at rest: an empty Qt Widgets window of
// the main window's size, built with the same toolkit and the same build settings.
#include <QApplication>
#include <QWidget>

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QWidget window;
    window.setWindowTitle("Korvalt Sync");
    window.resize(610, 405);
    window.show();
    return application.exec();
}
