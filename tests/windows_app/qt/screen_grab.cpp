// Saves a rectangle of the X screen as a PNG file, for scripts/screenshot (or in the
// format its name ends with, such as .ppm for tests that read the pixels):
//   korvalt_screen_grab OUT.png X Y WIDTH HEIGHT
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <cstdio>

int main(int argc, char** argv) {
    QGuiApplication application(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() != 6) {
        std::fprintf(stderr, "usage: korvalt_screen_grab OUT.png X Y WIDTH HEIGHT\n");
        return 2;
    }
    QScreen* screen = QGuiApplication::primaryScreen();
    const QPixmap shot =
        screen->grabWindow(0, args[2].toInt(), args[3].toInt(), args[4].toInt(), args[5].toInt());
    if (shot.isNull() || !shot.save(args[1])) {
        std::fprintf(stderr, "korvalt_screen_grab: nothing saved\n");
        return 1;
    }
    return 0;
}
