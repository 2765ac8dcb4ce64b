// The program's look: the palette, the fonts, the four button styles and the
// check-button style, shared by every window of the program.
#pragma once

#include <QColor>
#include <QFont>
#include <QString>

class QApplication;

namespace korvalt::desktop {

inline constexpr QRgb INK = 0xff15110f;     // window background; text on gold buttons
inline constexpr QRgb PANEL = 0xff211914;   // panel background
inline constexpr QRgb BRONZE = 0xff705131;  // panel and button borders
inline constexpr QRgb GOLD = 0xffedc382;    // section titles, check-box mark
inline constexpr QRgb TEXT = 0xfff4e8d5;    // main text
inline constexpr QRgb MUTED = 0xffc5b5a2;   // secondary text

inline constexpr QRgb FOCUS_RING = 0xfffff0d5;
inline constexpr int FOCUS_RING_WIDTH = 2;
inline constexpr QRgb CHECK_BOX = 0xff483622;

// Guild, Gold and Discord are the window's buttons; Quiet is a discreet one, text alone,
// for what is seldom needed (the diagnostics report).
enum class ButtonStyle { Guild, Gold, Discord, Quiet };

// The style's name as the style sheet knows it ("Guild", "Gold", "Discord", "Quiet").
QString style_name(ButtonStyle style);

// Sets the application-wide look once per application: the flat base style, the
// nearest installed fonts for Segoe UI and Georgia, the style sheet of the themed
// widgets and Return / keypad Enter on every themed button.
void install_theme(QApplication& application);

// The style sheet of the themed widgets (installed by install_theme).
QString theme_style_sheet();

// Segoe UI at `points`, or the nearest installed sans-serif family.
QFont ui_font(int points, bool bold = false);
// Georgia at `points`, or the nearest installed serif family.
QFont title_font(int points, bool bold = false);

}  // namespace korvalt::desktop
