/*
 * Turns the PNG files of the assets folder into a map of pixmaps ready to draw. load_images
 * decodes one file at a time, sends the larger pictures through subsample or reduced, and stores
 * the results under fixed keys. find_image then reads that map, so an image that failed to load
 * shows up as a null pointer.
 */
#include "windows_app/qt/images.hpp"

#include <QFile>
#include <QImageReader>
#include <system_error>

namespace korvalt::desktop {

QImage subsample(const QImage& image, int n) {
    // This also keeps a zero or negative n away from the divisions below.
    if (n <= 1 || image.isNull()) return image;
    // ARGB32 holds one 32-bit QRgb per pixel, which the casts of the scan lines rely on.
    const QImage source = image.convertToFormat(QImage::Format_ARGB32);
    // Rounded up, so a partial last step still gives a pixel: 11 columns at n = 5 make 3, read
    // from columns 0, 5 and 10, never past the edge.
    QImage out((source.width() + n - 1) / n, (source.height() + n - 1) / n, QImage::Format_ARGB32);
    for (int y = 0; y < out.height(); ++y) {
        const auto* from = reinterpret_cast<const QRgb*>(source.constScanLine(y * n));
        auto* to = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < out.width(); ++x) to[x] = from[x * n];
    }
    return out;
}

namespace {

// `image` reduced by `n` as shown at 100 %, for a screen of `ratio` device pixels per
// pixel: the plain subsample at 1, otherwise a smooth reduction to that many more
// pixels (never beyond the source's own), which carries the ratio.
QPixmap reduced(const QImage& image, int n, double ratio) {
    if (ratio <= 1.0) return QPixmap::fromImage(subsample(image, n));
    const QSize shown((image.width() + n - 1) / n, (image.height() + n - 1) / n);
    // A source 100 wide with n = 2 is shown at 50; a ratio of 3 asks for 150, which is held to
    // 100.
    const QSize wanted = (QSizeF(shown) * ratio).toSize().boundedTo(image.size());
    QPixmap pixmap =
        QPixmap::fromImage(image.scaled(wanted, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    // Taken from the bounded width, not from `ratio`: in that example it is 100 / 50 = 2, so the
    // picture still measures 50 on screen.
    pixmap.setDevicePixelRatio(static_cast<double>(wanted.width()) / shown.width());
    return pixmap;
}

}  // namespace

Images load_images(const std::filesystem::path& assets, double pixel_ratio) {
    Images images;
    auto load = [&](const char* name) -> QImage {
        const auto path = assets / name;
        // With an error code, a failed file query returns false instead of throwing.
        std::error_code error;
        if (!std::filesystem::is_regular_file(path, error)) return {};
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) return {};
        return QImageReader(&file).read();
    };
    if (const QImage shield = load("shield.png"); !shield.isNull()) {
        images["shield"] = QPixmap::fromImage(subsample(shield, 2));  // the icon: Qt picks sizes
        images["shield-small"] = reduced(shield, 5, pixel_ratio);
    }
    if (const QImage emblem = load("wow-forever.png"); !emblem.isNull()) {
        images["wow-small"] = reduced(emblem, 2, pixel_ratio);
    }
    if (const QImage mark = load("discord-mark.png"); !mark.isNull()) {
        images["discord-mark"] = QPixmap::fromImage(mark);
    }
    return images;
}

// The pointer leads into the map itself, so it holds only as long as that entry does.
const QPixmap* find_image(const Images& images, const std::string& key) {
    auto found = images.find(key);
    return found == images.end() ? nullptr : &found->second;
}

}  // namespace korvalt::desktop
