// Widgets that wear the theme: buttons in one of the three styles (with the focus
// ring), the Guild check button, and the Return / keypad Enter binding of buttons.
#pragma once

#include <QCheckBox>
#include <QFrame>
#include <QLabel>
#include <QObject>
#include <QPushButton>
#include <QStringList>

#include "windows_app/qt/theme.hpp"

namespace korvalt::desktop {

class ThemedButton : public QPushButton {
    Q_OBJECT
  public:
    ThemedButton(ButtonStyle style, const QString& text, QWidget* parent = nullptr);

    ButtonStyle button_style() const { return style_; }
    void set_button_style(ButtonStyle style);

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    ButtonStyle style_;
};

class ThemedCheckBox : public QCheckBox {
    Q_OBJECT
  public:
    explicit ThemedCheckBox(const QString& text, QWidget* parent = nullptr);

  protected:
    void paintEvent(QPaintEvent* event) override;
};

// Installed on the application: Return and keypad Enter on a focused themed button
// of any window work it as a click would.
class ButtonKeys : public QObject {
    Q_OBJECT
  public:
    using QObject::QObject;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};

// Clicks `button` unless it is disabled; the key is consumed either way.
bool activate_button(ThemedButton& button);

// A label that shows outside text as it is (never as markup) in lines that wrap at
// the width the layout gives it. Its natural width is that of its lines wrapped at
// `wrap` pixels; its height follows its width, and the window around it is fitted to
// that height (WindowFit), so that no line is ever cut off.
class WrappedLabel : public QLabel {
  public:
    WrappedLabel(int wrap, QWidget* parent);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    int heightForWidth(int width) const override;

  private:
    int wrap_;
};

// The widgets of every window, named for tests and themed: a plain-text label in a
// font and colour of the palette (wrapped at `wrap` pixels when it is not 0), an image,
// a panel with the bronze border, and a button in one of the three styles.
void set_colour(QWidget* widget, QPalette::ColorRole role, QRgb colour);
QLabel* label(const QString& name, const QString& text, const QFont& font, QRgb colour,
              QWidget* parent, int wrap = 0);
QLabel* image(const QString& name, const QPixmap& pixmap, QWidget* parent);
QFrame* panel(const QString& name, QWidget* parent);
ThemedButton* button(const QString& name, ButtonStyle style, const QString& text, QWidget* parent);

// Lines of text (outside text among them) as a tooltip. The toolkit reads a tooltip as
// markup whenever it looks like some ("<font size=7>…"): escaped, in a tooltip marked
// as markup, each line shows as the text it is.
QString plain_tooltip(const QStringList& lines);

}  // namespace korvalt::desktop
