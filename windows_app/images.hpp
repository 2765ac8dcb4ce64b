// The program's images, loaded once from the assets folder.
#pragma once

#include <QImage>
#include <QPixmap>
#include <filesystem>
#include <map>
#include <string>

namespace korvalt::desktop {

// Keys: shield, wow-forever, discord-mark, and the reduced copies shield-small and
// wow-small. An image that could not be loaded has no key at all.
using Images = std::map<std::string, QPixmap>;

// Loads shield.png, wow-forever.png and discord-mark.png from `assets`. A file that
// is not a regular file or cannot be decoded is skipped without a word.
Images load_images(const std::filesystem::path& assets);

// Every n-th pixel of every n-th row, starting with the first: no smoothing.
QImage subsample(const QImage& image, int n);

// The image under `key`, or nullptr.
const QPixmap* find_image(const Images& images, const std::string& key);

}  // namespace korvalt::desktop
