// The main window's widgets, laid out from top to bottom: header, synchronisation
// panel, action row, update row and the discreet « Rapport de diagnostic… ». Only layout and texts
// live here; the controller binds the values and wires the actions.
#pragma once

#include <QFrame>
#include <QLabel>
#include <QWidget>

#include "windows_app/qt/images.hpp"
#include "windows_app/qt/themed_widgets.hpp"
#include "windows_app/qt/window_fit.hpp"

namespace korvalt::desktop {

inline constexpr int MIN_WIDTH = 610;
inline constexpr int MIN_HEIGHT = 405;

struct MainWindow {
    QFrame* body = nullptr;
    QFrame* header = nullptr;
    QLabel* shield = nullptr;  // absent without the shield image
    QWidget* heading = nullptr;
    QLabel* emblem = nullptr;  // absent without the edition emblem
    QFrame* details = nullptr;
    QLabel* status = nullptr;
    ThemedButton* read_status = nullptr;
    QLabel* location = nullptr;
    ThemedCheckBox* startup_button = nullptr;
    QWidget* actions = nullptr;
    ThemedButton* connect = nullptr;
    ThemedButton* folder = nullptr;
    ThemedButton* ranked = nullptr;
    ThemedButton* guide = nullptr;
    ThemedButton* quit_button = nullptr;
    QWidget* update_row = nullptr;
    QLabel* update_status = nullptr;
    ThemedButton* update_button = nullptr;
    ThemedButton* report = nullptr;  // « Rapport de diagnostic… », last in the window
    WindowFit* fit = nullptr;
};

// Lays out `root` (title, background, minimum size and every widget) with the
// images that were loaded.
MainWindow build_main_window(QWidget* root, const Images& images);

// Shows the Discord mark left of the connect button's text, or no image.
void set_discord_mark(ThemedButton* button, const QPixmap* mark);

}  // namespace korvalt::desktop
