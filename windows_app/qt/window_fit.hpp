// Fitting a window to its content as its texts change.
#pragma once

#include <QObject>
#include <QSize>
#include <QWidget>

namespace korvalt::desktop {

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

}  // namespace korvalt::desktop
