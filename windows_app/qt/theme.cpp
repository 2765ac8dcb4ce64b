/*
 * Turns the palette into one application-wide style sheet and prepares the fonts it names.
 * install_theme() is the entry point: it sets the base style, registers substitutes for missing
 * font families, applies the sheet from theme_style_sheet() and installs the key filter for themed
 * buttons. The sheet finds its widgets by the dynamic properties korvaltStyle and korvaltPanel, so
 * the values set on the widgets and the selectors written here must match exactly. Fonts built by
 * ui_font() and title_font() ask for the same family names that the substitutes are registered
 * under.
 */
#include "windows_app/qt/theme.hpp"

#include <QApplication>
#include <QFontDatabase>
#include <QStringList>
#include <QStyleFactory>

#include "windows_app/qt/themed_widgets.hpp"

namespace korvalt::desktop {
namespace {

// These names are both the families requested and the keys of the substitution lists, so a request
// under another spelling would miss its substitutes.
constexpr const char* UI_FAMILY = "Segoe UI";
constexpr const char* TITLE_FAMILY = "Georgia";

// The colours in which the bordered buttons differ. The active pair serves hover and pressed
// alike; the border and the disabled colours are shared and so are not kept here.
struct ButtonColours {
    ButtonStyle style;
    QRgb surface, text, active_surface, active_text;
};

constexpr QRgb DISABLED_SURFACE = 0xff251e19;
constexpr QRgb DISABLED_TEXT = 0xff9b8a76;

// Quiet has no row: it has no border and keeps its background under the pointer, so
// theme_style_sheet() writes its rules separately.
constexpr ButtonColours BUTTONS[] = {
    {ButtonStyle::Guild, 0xff38291e, TEXT, 0xff745635, 0xffffffff},
    {ButtonStyle::Gold, 0xffe5ba78, INK, 0xff745635, 0xffffffff},
    {ButtonStyle::Discord, 0xff4753ce, 0xffffffff, 0xff5865f2, 0xffffffff},
};

// Gives the colour in the form style sheets read, without the alpha byte: 0xff38291e becomes
// #38291e.
QString hex(QRgb colour) {
    return QColor::fromRgb(colour).name();
}

// Metric-compatible or look-alike families first, then what every Linux desktop has.
void substitute_missing(const char* family, const QStringList& nearest) {
    // An installed family needs no substitute.
    if (QFontDatabase::hasFamily(family)) return;
    QStringList installed;
    for (const auto& candidate : nearest) {
        if (QFontDatabase::hasFamily(candidate)) installed << candidate;
    }
    // The list keeps the order of preference: with only Noto Sans and Arial installed, Segoe UI is
    // replaced by Noto Sans first, then Arial. With no candidate installed nothing is registered,
    // and the style hint set in ui_font() or title_font() is left to guide the choice.
    if (!installed.isEmpty()) QFont::insertSubstitutions(family, installed);
}

// Builds the three rules of one bordered style. All nine values go into a single arg() call, so
// the numbers of the placeholders follow the order of its arguments; a value added in the middle
// shifts all those after it.
QString button_rules(const ButtonColours& colours) {
    const QString selector =
        QStringLiteral("QPushButton[korvaltStyle=\"%1\"]").arg(style_name(colours.style));
    // Disabled comes last and also has its own :disabled:hover rule, so a disabled
    // button under the pointer keeps its disabled colours.
    return QStringLiteral(
               "%1 { background-color: %2; color: %3; border: 1px solid %4; border-radius: 0px;"
               " padding: 8px 12px; font-family: \"%5\"; font-size: 10pt; font-weight: bold;"
               " outline: none; }\n"
               "%1:hover, %1:pressed { background-color: %6; color: %7; }\n"
               "%1:disabled, %1:disabled:hover { background-color: %8; color: %9; }\n")
        .arg(selector, hex(colours.surface), hex(colours.text), hex(BRONZE), UI_FAMILY,
             hex(colours.active_surface), hex(colours.active_text), hex(DISABLED_SURFACE),
             hex(DISABLED_TEXT));
}

}  // namespace

// The returned text is a key shared by the korvaltStyle property and the selectors, and the Quiet
// rules spell it out literally, so a renamed style has to change in both places.
QString style_name(ButtonStyle style) {
    switch (style) {
        case ButtonStyle::Guild:
            return QStringLiteral("Guild");
        case ButtonStyle::Gold:
            return QStringLiteral("Gold");
        case ButtonStyle::Discord:
            return QStringLiteral("Discord");
        case ButtonStyle::Quiet:
            return QStringLiteral("Quiet");
    }
    // Reached only by a value outside the enumerators. Without a default case, a compiler can warn
    // when a new style is left out of the switch.
    return {};
}

// Joins the rules in order. Where two selectors weigh the same, the later rule wins, which is why
// the disabled rules stand after the hover ones. The rules for entries, lists, tables and scroll
// bars select by widget class, so they reach each such widget of the application without any
// property.
QString theme_style_sheet() {
    QString sheet;
    for (const auto& colours : BUTTONS) sheet += button_rules(colours);
    // Text on the window's background, underlined as a link is; brighter under the pointer.
    sheet += QStringLiteral(
                 "QPushButton[korvaltStyle=\"Quiet\"] { background-color: %1; color: %2;"
                 " border: none; padding: 3px 2px; font-family: \"%3\"; font-size: 9pt;"
                 " text-decoration: underline; outline: none; }\n"
                 "QPushButton[korvaltStyle=\"Quiet\"]:hover, "
                 "QPushButton[korvaltStyle=\"Quiet\"]:pressed { color: %4; }\n"
                 "QPushButton[korvaltStyle=\"Quiet\"]:disabled { color: %5; }\n")
                 .arg(hex(INK), hex(MUTED), UI_FAMILY, hex(TEXT), hex(DISABLED_TEXT));
    // The sheet gives the indicator no checked look, only its box; ThemedCheckBox::paintEvent()
    // adds the mark. A plain QCheckBox given this property would show no mark from these rules.
    sheet += QStringLiteral(
                 "QCheckBox[korvaltStyle=\"Guild\"] { background-color: %1; color: %2;"
                 " padding: 5px 0px; spacing: 7px; font-family: \"%3\"; font-size: 10pt; }\n"
                 "QCheckBox[korvaltStyle=\"Guild\"]:hover { background-color: %1; }\n"
                 "QCheckBox[korvaltStyle=\"Guild\"]:disabled { color: %4; }\n"
                 "QCheckBox[korvaltStyle=\"Guild\"]::indicator { width: 13px; height: 13px;"
                 " background-color: %5; border: 1px solid %6; }\n")
                 .arg(hex(PANEL), hex(TEXT), UI_FAMILY, hex(MUTED), hex(CHECK_BOX), hex(BRONZE));
    // The property is set as a boolean, which the selector compares in its text form, "true".
    sheet += QStringLiteral(
                 "QFrame[korvaltPanel=\"true\"] { background-color: %1; border: 1px solid %2; }\n")
                 .arg(hex(PANEL), hex(BRONZE));
    // Entries, drop-down lists and tables of the ranked window, in the same palette.
    sheet +=
        QStringLiteral(
            "QLineEdit, QComboBox { background-color: %1; color: %2; border: 1px solid %3;"
            " padding: 4px 6px; font-family: \"%4\"; font-size: 10pt;"
            " selection-background-color: %5; selection-color: #ffffff; }\n"
            "QLineEdit:focus, QComboBox:focus { border: 1px solid %6; }\n"
            "QLineEdit:disabled, QComboBox:disabled { background-color: %7; color: %8; }\n"
            "QComboBox QAbstractItemView { background-color: %9; color: %2;"
            " border: 1px solid %3; selection-background-color: %5; selection-color: #ffffff; }\n"
            "QTableView { background-color: %1; alternate-background-color: %9; color: %2;"
            " gridline-color: %3; border: 1px solid %3; selection-background-color: %5;"
            " selection-color: #ffffff; font-family: \"%4\"; font-size: 10pt; }\n"
            "QHeaderView::section { background-color: %9; color: %6; border: none;"
            " border-bottom: 1px solid %3; padding: 4px 6px; font-weight: bold; }\n"
            "QScrollBar:vertical { background-color: %1; width: 12px; margin: 0px; }\n"
            "QScrollBar::handle:vertical { background-color: %3; min-height: 24px; }\n"
            "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0px; }\n")
            .arg(hex(INK), hex(TEXT), hex(BRONZE), UI_FAMILY, hex(0xff745635), hex(GOLD),
                 hex(DISABLED_SURFACE), hex(DISABLED_TEXT), hex(PANEL));
    return sheet;
}

// The flag is kept as a property of the application itself, so a second call returns before it can
// add substitutes or another key filter.
void install_theme(QApplication& application) {
    if (application.property("korvaltTheme").toBool()) return;
    application.setProperty("korvaltTheme", true);
    // One flat look on every system, as the button options assume.
    if (auto* fusion = QStyleFactory::create(QStringLiteral("Fusion")))
        application.setStyle(fusion);
    // Both lists run from the closest match to the most general.
    substitute_missing(UI_FAMILY, {"Selawik", "Open Sans", "Noto Sans", "DejaVu Sans",
                                   "Liberation Sans", "Arial"});
    substitute_missing(TITLE_FAMILY, {"Gelasio", "Noto Serif", "DejaVu Serif", "Liberation Serif",
                                      "Times New Roman"});
    application.setStyleSheet(theme_style_sheet());
    // An event filter on the application sees the events of its widgets before they do. The
    // application is its parent and deletes it.
    application.installEventFilter(new ButtonKeys(&application));
}

// The style hint matters only when neither the family nor a registered substitute can be used.
QFont ui_font(int points, bool bold) {
    QFont font(UI_FAMILY, points, bold ? QFont::Bold : QFont::Normal);
    font.setStyleHint(QFont::SansSerif);
    return font;
}

QFont title_font(int points, bool bold) {
    QFont font(TITLE_FAMILY, points, bold ? QFont::Bold : QFont::Normal);
    font.setStyleHint(QFont::Serif);
    return font;
}

}  // namespace korvalt::desktop
