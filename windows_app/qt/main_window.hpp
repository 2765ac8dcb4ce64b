// The main window's widgets, laid out from top to bottom: header, synchronisation
// panel, action row and update row. Only layout and texts live here; the controller
// binds the values and wires the actions.
#pragma once

#include <QFrame>
#include <QLabel>
#include <QWidget>

#include "windows_app/qt/images.hpp"
#include "windows_app/qt/themed_widgets.hpp"

namespace korvalt::desktop {

inline constexpr int MIN_WIDTH = 610;
inline constexpr int MIN_HEIGHT = 405;

// Keeps a window at the size its content needs as texts change: it grows for a longer
// text and shrinks back after, unless the user has made it larger by hand. Its
// minimum size is the one the window set (the floor) or what its content needs at its
// width, whichever is larger, so wrapped lines are never cut off when the user makes it
// narrower; and it never grows past its screen's free area. The toolkit does none of
// this by itself: it would squeeze the buttons instead.
class WindowFit : public QObject {
  public:
    // Takes the window's minimum size of now as the floor.
    explicit WindowFit(QWidget* window);
    // After a change inside `changed` (a widget of the window, or the window).
    void fit(QWidget* changed);

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    // The height the content needs at `width`.
    int needed_height(int width) const;
    QSize screen_room() const;

    QWidget* window_;
    QSize floor_;
    QSize natural_;
    bool fitting_ = false;
};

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
    WindowFit* fit = nullptr;
};

// Lays out `root` (title, background, minimum size and every widget) with the
// images that were loaded.
MainWindow build_main_window(QWidget* root, const Images& images);

// Shows the Discord mark left of the connect button's text, or no image.
void set_discord_mark(ThemedButton* button, const QPixmap* mark);

}  // namespace korvalt::desktop
