/*
 * Builds the themed widgets and adds the painting and key handling that the style sheet does not
 * provide. Each themed button, check box or panel carries a dynamic property that the rules of
 * theme_style_sheet() select on, so the colours come from the sheet while the focus ring and the
 * check mark are painted over the finished widget. WrappedLabel computes its size hints from its
 * text for the layout. ButtonKeys, installed on the application, passes Return and Enter to
 * activate_button().
 */
#include "windows_app/qt/themed_widgets.hpp"

#include <QKeyEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionButton>
#include <algorithm>

namespace korvalt::desktop {

ThemedButton::ThemedButton(ButtonStyle style, const QString& text, QWidget* parent)
    : QPushButton(text, parent), style_(style) {
    setProperty("korvaltStyle", style_name(style));
    // Otherwise a button in a dialog would become an automatic default and could answer Return
    // pressed in another widget.
    setAutoDefault(false);
    // Keyboard focus only, as the ring marks where Return goes; a click does not
    // leave a ring behind.
    setFocusPolicy(Qt::TabFocus);
    setCursor(Qt::PointingHandCursor);
}

// An unchanged style returns early and spares the new polish, so callers may set the style freely.
void ThemedButton::set_button_style(ButtonStyle next) {
    if (next == style_) return;
    style_ = next;
    setProperty("korvaltStyle", style_name(next));
    // Dynamic properties are matched when a widget is polished, so polish again.
    style()->unpolish(this);
    style()->polish(this);
    update();
}

// Four strips form the ring. For a button of 100 by 30 with a ring of 2, the top one covers rows 1
// and 2, the bottom one rows 27 and 28, the right one columns 97 and 98; row 29 and column 99 stay
// with the border.
void ThemedButton::paintEvent(QPaintEvent* event) {
    QPushButton::paintEvent(event);
    if (!hasFocus()) return;
    // The ring lies just inside the 1-px border, so focus never moves the content.
    QPainter painter(this);
    const QColor ring = QColor::fromRgb(FOCUS_RING);
    const int w = width(), h = height(), t = FOCUS_RING_WIDTH;
    painter.fillRect(1, 1, w - 2, t, ring);
    painter.fillRect(1, h - 1 - t, w - 2, t, ring);
    painter.fillRect(1, 1, t, h - 2, ring);
    painter.fillRect(w - 1 - t, 1, t, h - 2, ring);
}

ThemedCheckBox::ThemedCheckBox(const QString& text, QWidget* parent) : QCheckBox(text, parent) {
    setProperty("korvaltStyle", QStringLiteral("Guild"));
}

void ThemedCheckBox::paintEvent(QPaintEvent* event) {
    QCheckBox::paintEvent(event);
    if (!isChecked()) return;
    // The style sheet draws the indicator's box; the mark is ours, in gold.
    QStyleOptionButton option;
    // The option carries the widget's current state and text, from which the style works out where
    // the indicator lies.
    initStyleOption(&option);
    const QRectF box = style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(QColor::fromRgb(GOLD), 2.0);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    painter.setPen(pen);
    // The mark keeps 3 pixels from each edge of the box. A 13 by 13 box at the origin leaves a 7
    // by 7 square from 3 to 10, and the stroke runs from (3, 6.85) through (5.66, 10) to (10, 3).
    const QRectF inner = box.adjusted(3, 3, -3, -3);
    const QPointF mark[] = {
        {inner.left(), inner.top() + inner.height() * 0.55},
        {inner.left() + inner.width() * 0.38, inner.bottom()},
        {inner.right(), inner.top()},
    };
    painter.drawPolyline(mark, 3);
}

WrappedLabel::WrappedLabel(int wrap, QWidget* parent) : QLabel(parent), wrap_(wrap) {
    setTextFormat(Qt::PlainText);
    setWordWrap(true);
    setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // The new policy replaces the label's own, so it must carry this flag itself for layouts to
    // ask for a height that follows the width.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

// With a wrap of 300 and 4 pixels of margin on each side, the text is measured at 292; a widest
// line of 250 gives a width of 258. A single word too long to break can measure wider than that,
// so the result is capped at the wrap.
QSize WrappedLabel::sizeHint() const {
    const QMargins margins = contentsMargins();
    const int extra = margins.left() + margins.right() + 2 * margin();
    // The label's own measure of its lines at the wrap width, and the widest line.
    const QRect lines = fontMetrics().boundingRect(QRect(0, 0, wrap_ - extra, QWIDGETSIZE_MAX),
                                                   int(alignment()) | Qt::TextWordWrap, text());
    const int width = std::min(lines.width() + extra, wrap_);
    return QSize(width, heightForWidth(width));
}

// A label with a wrap of 300 can shrink to 150, while one naturally 90 wide stays at 90. The
// height is that of the narrower width, so it may exceed the natural one.
QSize WrappedLabel::minimumSizeHint() const {
    // Narrower than the wrap only for a window narrower than its own minimum.
    const int width = std::min(sizeHint().width(), wrap_ / 2);
    return QSize(width, heightForWidth(width));
}

int WrappedLabel::heightForWidth(int width) const {
    return QLabel::heightForWidth(width);
}

void set_colour(QWidget* widget, QPalette::ColorRole role, QRgb colour) {
    QPalette palette = widget->palette();
    // Without a colour group, the role is set for active, inactive and disabled alike, so the
    // colour does not change with the widget's state.
    palette.setColor(role, QColor::fromRgb(colour));
    widget->setPalette(palette);
}

QString plain_tooltip(const QStringList& lines) {
    QStringList escaped;
    // Each line is escaped before joining; escaping afterwards would turn the line breaks into
    // visible text too.
    for (const QString& line : lines) escaped << line.toHtmlEscaped();
    return QStringLiteral("<qt>") + escaped.join(QStringLiteral("<br>")) + QStringLiteral("</qt>");
}

QLabel* label(const QString& name, const QString& text, const QFont& font, QRgb colour,
              QWidget* parent, int wrap) {
    QLabel* widget = wrap > 0 ? new WrappedLabel(wrap, parent) : new QLabel(parent);
    // A plain QLabel guesses the format from the text, so this is needed for the branch without
    // wrapping.
    widget->setTextFormat(Qt::PlainText);
    widget->setText(text);
    widget->setObjectName(name);
    widget->setFont(font);
    set_colour(widget, QPalette::WindowText, colour);
    return widget;
}

QLabel* image(const QString& name, const QPixmap& pixmap, QWidget* parent) {
    auto* widget = new QLabel(parent);
    widget->setObjectName(name);
    widget->setPixmap(pixmap);
    widget->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return widget;
}

QFrame* panel(const QString& name, QWidget* parent) {
    auto* frame = new QFrame(parent);
    frame->setObjectName(name);
    frame->setProperty("korvaltPanel", true);
    return frame;
}

ThemedButton* button(const QString& name, ButtonStyle style, const QString& text, QWidget* parent) {
    auto* widget = new ThemedButton(style, text, parent);
    widget->setObjectName(name);
    // As wide as its text, however wide the window.
    widget->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return widget;
}

bool activate_button(ThemedButton& button) {
    if (button.isEnabled()) button.click();
    return true;
}

// The type is checked before the cast, which is valid only for key events. Returning false lets an
// event go on as usual, so Return in an entry or a list is untouched; the true from
// activate_button() stops it here.
bool ButtonKeys::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::KeyPress) return false;
    auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter) return false;
    auto* button = qobject_cast<ThemedButton*>(watched);
    if (button == nullptr) return false;
    return activate_button(*button);
}

}  // namespace korvalt::desktop
