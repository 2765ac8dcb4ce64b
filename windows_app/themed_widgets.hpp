// Widgets that wear the theme: buttons in one of the three styles (with the focus
// ring), the Guild check button, and the Return / keypad Enter binding of buttons.
#pragma once

#include <QCheckBox>
#include <QObject>
#include <QPushButton>

#include "windows_app/theme.hpp"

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

}  // namespace korvalt::desktop
