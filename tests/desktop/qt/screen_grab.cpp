// Saves a rectangle of the X screen as a PNG file, for scripts/screenshot (or in the
// format its name ends with, such as .ppm for tests that read the pixels), enlarged
// pixel for pixel ZOOM times when it is given (an icon to be judged by eye):
//   korvalt_screen_grab OUT.png X Y WIDTH HEIGHT [ZOOM]
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <cstdio>

int main(int argc, char** argv) {
    QGuiApplication application(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() != 6 && args.size() != 7) {
        std::fprintf(stderr, "usage: korvalt_screen_grab OUT.png X Y WIDTH HEIGHT [ZOOM]\n");
        return 2;
    }
    QScreen* screen = QGuiApplication::primaryScreen();
    QPixmap shot =
        screen->grabWindow(0, args[2].toInt(), args[3].toInt(), args[4].toInt(), args[5].toInt());
    if (const int zoom = args.size() == 7 ? args[6].toInt() : 1; zoom > 1 && !shot.isNull())
        shot = shot.scaled(shot.size() * zoom);  // no smoothing: each pixel a square
    if (shot.isNull() || !shot.save(args[1])) {
        std::fprintf(stderr, "korvalt_screen_grab: nothing saved\n");
        return 1;
    }
    return 0;
}
