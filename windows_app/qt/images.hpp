// The program's images, loaded once from the assets folder.
#pragma once

#include <QImage>
#include <QPixmap>
#include <filesystem>
#include <map>
#include <string>

namespace korvalt::desktop {

// Keys: shield (the window icon), discord-mark, and the reduced copies shield-small and
// wow-small. Only the forms that are shown are kept: the edition emblem at full size
// is not, and the icon is the shield at half size, which is more than any window
// icon needs (a shield at full size would hold 400 KB for the life of the program).
// An image that could not be loaded has no key at all.
using Images = std::map<std::string, QPixmap>;

// Loads shield.png, wow-forever.png and discord-mark.png from `assets`. A file that
// is not a regular file or cannot be decoded is skipped without a word.
//
// `pixel_ratio` is the screen's device pixel ratio (1.5 at 150 %, 2 at 200 %): the
// reduced copies are then made from the larger source with that many more pixels and
// carry the ratio, so that they keep their size on screen and are drawn sharp instead
// of being enlarged from the 100 % copy. At 100 % they are the plain subsamples.
Images load_images(const std::filesystem::path& assets, double pixel_ratio = 1.0);

// Every n-th pixel of every n-th row, starting with the first: no smoothing.
QImage subsample(const QImage& image, int n);

// The image under `key`, or nullptr.
const QPixmap* find_image(const Images& images, const std::string& key);

}  // namespace korvalt::desktop
