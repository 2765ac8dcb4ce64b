// The theme as a user sees it: colours read from rendered pixels of real buttons in
// each style and state, the focus ring, the check button and the fonts.
#include <QApplication>
#include <QComboBox>
#include <QFontDatabase>
#include <QFontInfo>
#include <QHBoxLayout>
#include <QImage>
#include <QLineEdit>
#include <QScrollBar>
#include <QTableWidget>
#include <QTest>
#include <memory>

#include "windows_app/qt/observable.hpp"
#include "windows_app/qt/theme.hpp"
#include "windows_app/qt/themed_widgets.hpp"

using namespace korvalt::desktop;

// Renders real widgets, turns each one's picture into an image and compares its pixels with the
// expected colours. One window with three buttons, a check button and an empty widget is built
// once and shared by the tests, so the cleanup after each test or data row enables the widgets
// again and parks the pointer on the empty one. Focus and the tick carry over from test to test.
// The entries, list and table get a window of their own. The metatype declaration lets a button
// style be a column of the colour test's data.
Q_DECLARE_METATYPE(korvalt::desktop::ButtonStyle)

namespace {

// Exact matches. The pixel's alpha is forced to ff before comparing, so `colour` must carry ff as
// well: 0x38291e without it would count 0.
int count(const QImage& image, QRgb colour) {
    int n = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) n += (image.pixel(x, y) | 0xff000000) == colour;
    }
    return n;
}

// The tolerance applies to each channel separately, bounds included, and alpha is ignored: with
// 24, a channel of 200 accepts 176 to 224.
int count_near(const QImage& image, QRgb colour, int tolerance) {
    int n = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = image.pixel(x, y);
            n += std::abs(qRed(p) - qRed(colour)) <= tolerance &&
                 std::abs(qGreen(p) - qGreen(colour)) <= tolerance &&
                 std::abs(qBlue(p) - qBlue(colour)) <= tolerance;
        }
    }
    return n;
}

// Comparing colours as "#rrggbb" text leaves alpha out and makes a failed comparison print
// readable colours.
QString name(QRgb colour) {
    return QColor::fromRgb(colour).name();
}

}  // namespace

class ThemeTest : public QObject {
    Q_OBJECT

    std::unique_ptr<QWidget> host_;
    // Indexed by the style's numeric value, which must therefore be 0, 1 or 2. The window owns the
    // buttons; these are plain pointers.
    ThemedButton* buttons_[3] = {};
    ThemedCheckBox* check_ = nullptr;
    QWidget* elsewhere_ = nullptr;

    ThemedButton* button(ButtonStyle style) { return buttons_[static_cast<int>(style)]; }

    // The fixed 32-bit format gives opaque pixels whatever format the pixmap had.
    QImage grab(QWidget* widget) {
        widget->repaint();
        return widget->grab().toImage().convertToFormat(QImage::Format_RGB32);
    }

    // The pointer over `widget`, or over a plain part of the window.
    void point_at(QWidget* widget) {
        QTest::mouseMove(widget ? widget : elsewhere_);
        QCoreApplication::processEvents();
        // Moving the pointer takes effect through events, so a grab made before the widget knows
        // it is under the mouse could still show the normal colours.
        if (widget) QTRY_VERIFY(widget->underMouse());
    }

  private slots:
    void initTestCase() {
        // The theme is installed before the first widget is created, so none of them starts
        // without it.
        install_theme(*qApp);
        host_ = std::make_unique<QWidget>();
        auto* row = new QHBoxLayout(host_.get());
        const ButtonStyle styles[] = {ButtonStyle::Guild, ButtonStyle::Gold, ButtonStyle::Discord};
        for (ButtonStyle style : styles) {
            // The slot comes from the style's value, not from its place in the list above.
            buttons_[static_cast<int>(style)] = new ThemedButton(style, "Quitter", host_.get());
            row->addWidget(button(style));
        }
        check_ = new ThemedCheckBox("Démarrer", host_.get());
        row->addWidget(check_);
        elsewhere_ = new QWidget(host_.get());
        elsewhere_->setFixedSize(40, 40);
        row->addWidget(elsewhere_);
        host_->show();
        QVERIFY(QTest::qWaitForWindowExposed(host_.get()));
    }

    // Runs after each data row too, so a disabled row cannot leave its button disabled for the
    // next one.
    void cleanup() {
        for (auto* b : buttons_) b->setEnabled(true);
        check_->setEnabled(true);
        point_at(nullptr);
    }

    void button_colours_data() {
        QTest::addColumn<ButtonStyle>("style");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<bool>("pointer");
        QTest::addColumn<QRgb>("surface");
        QTest::addColumn<QRgb>("text");
        // Shared by the three styles: a disabled button loses its own colours, and the pointer
        // does not bring the active ones back.
        const QRgb disabled_surface = 0xff251e19, disabled_text = 0xff9b8a76;
        struct Row {
            const char* name;
            ButtonStyle style;
            QRgb surface, text, active_surface, active_text;
        } rows[] = {
            {"Guild", ButtonStyle::Guild, 0xff38291e, 0xfff4e8d5, 0xff745635, 0xffffffff},
            {"Gold", ButtonStyle::Gold, 0xffe5ba78, 0xff15110f, 0xff745635, 0xffffffff},
            {"Discord", ButtonStyle::Discord, 0xff4753ce, 0xffffffff, 0xff5865f2, 0xffffffff},
        };
        // Four states for each of three styles, so twelve rows.
        for (const auto& row : rows) {
            QTest::addRow("%s normal", row.name)
                << row.style << true << false << row.surface << row.text;
            QTest::addRow("%s under the pointer", row.name)
                << row.style << true << true << row.active_surface << row.active_text;
            QTest::addRow("%s disabled", row.name)
                << row.style << false << false << disabled_surface << disabled_text;
            QTest::addRow("%s disabled under the pointer", row.name)
                << row.style << false << true << disabled_surface << disabled_text;
        }
    }
    void button_colours() {
        QFETCH(ButtonStyle, style);
        QFETCH(bool, enabled);
        QFETCH(bool, pointer);
        QFETCH(QRgb, surface);
        QFETCH(QRgb, text);
        ThemedButton* b = button(style);
        b->setEnabled(enabled);
        point_at(pointer ? b : nullptr);
        const QImage image = grab(b);
        const int mid = image.height() / 2;
        QCOMPARE(name(image.pixel(0, mid)), name(BRONZE));
        QCOMPARE(name(image.pixel(image.width() - 1, mid)), name(BRONZE));
        // Five pixels in is past the one-pixel border and the two-pixel focus ring, so the sample
        // is the surface whether or not the button has the focus.
        QCOMPARE(name(image.pixel(5, mid)), name(surface));
        QCOMPARE(name(image.pixel(image.width() - 6, 4)), name(surface));
        // Solid glyph pixels carry the text colour itself; the other states' text
        // colours are absent.
        QVERIFY2(count(image, text) >= 10, qPrintable(name(text)));
        // Guild's normal text, the disabled text and Gold's normal text. "Guild normal" expects
        // the first, so the other two must count 0; a row with white text checks all three.
        for (QRgb other : {QRgb(0xfff4e8d5), QRgb(0xff9b8a76), QRgb(0xff15110f)}) {
            if (other != text) QCOMPARE(count(image, other), 0);
        }
    }

    void style_can_change_after_creation() {
        ThemedButton* b = button(ButtonStyle::Discord);
        b->set_button_style(ButtonStyle::Gold);
        QCOMPARE(name(grab(b).pixel(5, b->height() / 2)), QString("#e5ba78"));
        // The button is shared and its slot stands for Discord, so the style is put back.
        b->set_button_style(ButtonStyle::Discord);
        QCOMPARE(name(grab(b).pixel(5, b->height() / 2)), QString("#4753ce"));
    }

    void focus_ring_inside_the_border() {
        ThemedButton* b = button(ButtonStyle::Gold);
        // A widget gets the keyboard focus only in an active window, hence the wait before the
        // focus is checked.
        host_->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(host_.get()));
        b->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY(b->hasFocus());
        QImage image = grab(b);
        const int mid = image.height() / 2, w = image.width(), h = image.height();
        QCOMPARE(name(image.pixel(0, mid)), name(BRONZE));
        // The ring is two pixels thick on each side. In a button 100 wide, column 99 is the border
        // and columns 98 and 97 are the ring.
        for (auto [x, y] : {std::pair{1, mid},
                            {2, mid},
                            {w - 2, mid},
                            {w - 3, mid},
                            {w / 2, 1},
                            {w / 2, 2},
                            {w / 2, h - 2},
                            {w / 2, h - 3}}) {
            QCOMPARE(name(image.pixel(x, y)), QString("#fff0d5"));
        }
        QCOMPARE(name(image.pixel(3, mid)), QString("#e5ba78"));
        QCOMPARE(name(image.pixel(w / 2, 3)), QString("#e5ba78"));

        // Focusing another button takes the focus away from this one; its ring must then vanish
        // and the surface reach the border again.
        button(ButtonStyle::Guild)->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY(!b->hasFocus());
        image = grab(b);
        QCOMPARE(name(image.pixel(1, mid)), QString("#e5ba78"));
        QCOMPARE(count(image, 0xfffff0d5), 0);
    }

    void check_button() {
        check_->setChecked(false);
        point_at(nullptr);
        QImage image = grab(check_);
        QCOMPARE(name(image.pixel(image.width() - 1, 1)), name(PANEL));
        QVERIFY(count(image, CHECK_BOX) > 50);
        QVERIFY(count(image, TEXT) > 0);
        // The tick is looked for with a tolerance because smoothed edges blend its gold with the
        // box; unticked, not even a near gold may appear.
        QCOMPARE(count_near(image, GOLD, 24), 0);

        check_->setChecked(true);
        point_at(check_);
        image = grab(check_);
        QCOMPARE(name(image.pixel(image.width() - 1, 1)), name(PANEL));  // no hover highlight
        QVERIFY(count_near(image, GOLD, 24) >= 4);

        // The box is still ticked and under the pointer here, so the muted text is checked in that
        // state.
        check_->setEnabled(false);
        image = grab(check_);
        QVERIFY(count(image, MUTED) > 0);
        QCOMPARE(count(image, TEXT), 0);
    }

    void fonts() {
        // QFontInfo tells which font was really found, while QFont holds just the request, so a
        // missing family shows up as its substitute.
        const QFontInfo ui(ui_font(10));
        const QFontInfo title(title_font(27, true));
        const QStringList installed = QFontDatabase::families();
        QVERIFY2(installed.contains(ui.family()), qPrintable(ui.family()));
        QVERIFY2(installed.contains(title.family()), qPrintable(title.family()));
        // The heading's serif must not collapse into the sans-serif of the rest.
        QVERIFY2(ui.family() != title.family(), qPrintable(ui.family()));
        // The exact family is required only where it is installed; elsewhere the checks above
        // suffice.
        if (QFontDatabase::hasFamily("Segoe UI")) QCOMPARE(ui.family(), QString("Segoe UI"));
        if (QFontDatabase::hasFamily("Georgia")) QCOMPARE(title.family(), QString("Georgia"));

        ThemedButton* b = button(ButtonStyle::Guild);
        // A style may set a widget's font when polishing it, so this comes before the font is
        // read.
        b->ensurePolished();
        QCOMPARE(b->font().pointSize(), 10);
        QVERIFY(QFontInfo(b->font()).bold());
        QCOMPARE(QFontInfo(b->font()).family(), ui.family());
    }

    // The ranked window's entries, lists and tables wear the palette, and an entry's
    // text follows an observable both ways (the region list keeps region numbers: the
    // ranked window's tests).
    void entries_lists_and_tables() {
        // Declared first, so destroyed last: `character` goes before the window deletes the entry
        // bound to it.
        QWidget host;
        auto* row = new QHBoxLayout(&host);
        auto* entry = new QLineEdit(&host);
        auto* list = new QComboBox(&host);
        list->addItems({"1", "2", "3"});
        auto* table = new QTableWidget(12, 2, &host);
        for (QWidget* widget : {static_cast<QWidget*>(entry), static_cast<QWidget*>(list),
                                static_cast<QWidget*>(table)}) {
            row->addWidget(widget);
        }
        // Twelve rows do not fit in 120 pixels, which brings up the scroll bar examined below.
        table->setFixedHeight(120);
        ObservableText character("Ébène");
        character.bind(entry);
        host.show();
        QVERIFY(QTest::qWaitForWindowExposed(&host));

        QCOMPARE(entry->text(), QString("Ébène"));
        // Typing tests the way from entry to observable: the bound "Ébène" gains an "s" at its
        // end. The next lines test the way back.
        QTest::keyClicks(entry, "s");
        QCOMPARE(character.get(), QString("Ébènes"));
        character.set("Arthéon");
        QCOMPARE(entry->text(), QString("Arthéon"));

        // A bronze border, gold while the entry has the focus, on the window's ink.
        host.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&host));
        entry->setFocus();
        QImage field = grab(entry);
        QCOMPARE(name(field.pixel(0, field.height() / 2)), name(GOLD));
        // Giving the focus to the list takes it from the entry, whose border must return to
        // bronze.
        list->setFocus();
        field = grab(entry);
        QCOMPARE(name(field.pixel(0, field.height() / 2)), name(BRONZE));
        // Sampled near the right edge, inside the border and clear of the short text at the left.
        QCOMPARE(name(field.pixel(field.width() - 3, field.height() / 2)), name(INK));
        QVERIFY(table->verticalScrollBar()->isVisible());
        const QImage bar = grab(table->verticalScrollBar());
        QVERIFY(count(bar, BRONZE) > 0);
        QCOMPARE(count(bar, 0xffffffff), 0);  // no light default look
    }
};

// Creates the QApplication that widgets need, then runs the private slots in the order they are
// declared.
QTEST_MAIN(ThemeTest)
#include "theme_test.moc"
