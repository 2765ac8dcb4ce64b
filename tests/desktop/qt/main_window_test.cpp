// The main window as its controller builds it: layout and texts, the images and
// their absence, F6, Return and keypad Enter, the Guide button and quitting (the
// show request is with the sync control, as background mode needs a running sync). Dialogs and the
// browser are recorded, never shown.
#include <QApplication>
#include <QDialogButtonBox>
#include <QFile>
#include <QFileDialog>
#include <QFontInfo>
#include <QKeyEvent>
#include <QLayout>
#include <QMessageBox>
#include <QPointer>
#include <QRegularExpression>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <filesystem>
#include <memory>
#include <mutex>

#include "platform/instance.hpp"
#include "sync/build_config.hpp"
#include "sync/paths.hpp"
#include "tests/support/app_test.hpp"
#include "tests/support/built_paths.hpp"
#include "windows_app/qt/app.hpp"
#include "windows_app/qt/dialogs.hpp"
#include "windows_app/qt/theme.hpp"

using namespace korvalt::desktop;

namespace built = korvalt::test::built;

namespace {

// The result is in the ancestor's coordinates, and the ancestor must be a direct or indirect
// parent of the widget, as mapTo requires. QRect's right() and bottom() name the last pixel
// inside, so the checks below add 1 to reach the next free pixel: a box at 0 that is 100 wide ends
// at 99, and its neighbour after a 7-px gap starts at 99 + 1 + 7 = 107.
QRect in(QWidget* widget, QWidget* ancestor) {
    return QRect(widget->mapTo(ancestor, QPoint(0, 0)), widget->size());
}

// This reads the colour from the palette, not from drawn pixels. name() gives "#rrggbb" in lower
// case, so the expected colours must be written that way too.
QString colour_of(QWidget* widget) {
    return widget->palette().color(QPalette::WindowText).name();
}

}  // namespace

// Each test opens its own window with open() before it uses root_ or w(); the tests that only load
// images, subsample or show the toolkit's chooser need none. Qt Test runs init() and cleanup()
// around every test and around every row of a data-driven one, so no window is carried from one
// row to the next.
class MainWindowTest : public korvalt::test::AppTest {
    Q_OBJECT

    App& open(const QString& assets = built::ASSETS_DIR, bool background = false,
              bool packaged = false) {
        // Only the assets folder differs from the fixture's environment. The call below has to
        // name AppTest, because this class's open() hides the one it inherits.
        Environment env = environment(packaged);
        env.assets = assets.toStdString();
        return AppTest::open(std::move(env), background);
    }

    // The event goes straight to the target, whatever has the focus, and is handled before
    // sendEvent returns, so it can live on the stack. Only the press is sent, with no release:
    // what these tests look for must happen on the press.
    void press(QWidget* target, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QKeyEvent event(QEvent::KeyPress, key, modifiers);
        QApplication::sendEvent(target, &event);
    }

  private slots:
    void initTestCase() { start_session(); }
    void init() { start_case(std::nullopt); }
    // A failed check returns from the test function at once, so whatever must be undone belongs
    // here and not at the end of a test.
    void cleanup() { end_case(); }

    void layout_and_texts() {
        App& app = open();
        QCOMPARE(root_->windowTitle(), QString("Korvalt Sync"));
        QVERIFY(root_->minimumWidth() >= 610 && root_->minimumHeight() >= 405);
        QVERIFY(root_->width() >= 610 && root_->height() >= 405);
        QCOMPARE(root_->palette().color(QPalette::Window).name(), QString("#15110f"));
        // Qt sets this attribute when a window is given an icon of its own, so it shows that one
        // was set without comparing pictures. The test with missing images checks the opposite.
        QVERIFY(root_->testAttribute(Qt::WA_SetWindowIcon));

        struct Text {
            QWidget* widget;
            QString text;
            int points;
            bool bold;
            QString colour;
        };
        auto* title = root_->findChild<QLabel*>("title");
        QVERIFY(title);
        const Text texts[] = {
            {root_->findChild<QLabel*>("kicker"), "VARNHOLM", 9, true, "#edc382"},
            {title, "Korvalt Sync", 27, true, "#f4e8d5"},
            {root_->findChild<QLabel*>("subtitle"), "Duels, sauvegardes et Ostrelles", 9, false,
             "#c5b5a2"},
            {root_->findChild<QLabel*>("sync_title"), "SYNCHRONISATION", 9, true, "#edc382"},
            {w().status, "Associez votre compte Discord pour commencer.", 10, false, "#f4e8d5"},
            {root_->findChild<QLabel*>("folder_title"), "DOSSIER DU JEU", 9, true, "#edc382"},
            {w().location, "Dossier WoW Forever à sélectionner.", 9, false, "#c5b5a2"},
        };
        // findChild gives null for a name it does not find, so the pointer is checked before it is
        // used. The table mixes labels found by object name with labels the window keeps in w().
        for (const auto& t : texts) {
            QVERIFY(t.widget);
            auto* label = qobject_cast<QLabel*>(t.widget);
            QCOMPARE(label->text(), t.text);
            QCOMPARE(label->font().pointSize(), t.points);
            QCOMPARE(label->font().bold(), t.bold);
            QCOMPARE(colour_of(label), t.colour);
        }
        // QFontInfo tells the family really used after font matching, while the font itself only
        // tells the one asked for. Comparing the two results holds on a machine without the
        // wished-for title font as well.
        QCOMPARE(QFontInfo(title->font()).family(), QFontInfo(title_font(27)).family());
        QCOMPARE(w().update_status->text(), QString("Version %1").arg(korvalt::build::VERSION));
        QCOMPARE(colour_of(w().update_status), QString("#c5b5a2"));
        // The whole font is compared here: this line keeps the application's font unchanged, so
        // its size is not written down as for the texts in the table.
        QCOMPARE(w().update_status->font(), QApplication::font());
        // Wrapped texts take the width of their panel, not a fixed wrap.
        QCOMPARE(w().status->width(), w().details->contentsRect().width() - 30);
        QCOMPARE(w().location->width(), w().status->width());
        QVERIFY(w().status->wordWrap() && w().location->wordWrap() &&
                w().update_status->wordWrap());

        struct Button {
            ThemedButton* button;
            QString text;
            ButtonStyle style;
        } buttons[] = {
            {w().read_status, "Lire l’état de la synchronisation (F6)", ButtonStyle::Guild},
            {w().connect, "Connecter Discord", ButtonStyle::Discord},
            {w().folder, "Choisir WoW…", ButtonStyle::Guild},
            {w().ranked, "Classé", ButtonStyle::Gold},
            {w().guide, "Guide", ButtonStyle::Guild},
            {w().quit_button, "Quitter", ButtonStyle::Guild},
            {w().update_button, "Vérifier les mises à jour", ButtonStyle::Guild},
        };
        // Every button in the table can be used from the start, even though no account is linked
        // yet.
        for (const auto& b : buttons) {
            QCOMPARE(b.button->text(), b.text);
            QCOMPARE(b.button->button_style(), b.style);
            QVERIFY(b.button->isEnabled());
        }
        // Named for the system the player signs in to: Linux here.
        QCOMPARE(w().startup_button->text(),
                 QString("Démarrer en arrière-plan à l’ouverture de session"));
        QVERIFY(!w().startup_button->isEnabled());  // not the packaged program
        QVERIFY(!w().startup_button->isChecked());
        QVERIFY(!w().connect->icon().isNull());
        QCOMPARE(w().connect->iconSize(), QSize(22, 18));

        // Top to bottom, with the body's inner spacing and the gaps between blocks.
        QWidget* body = w().body;
        // All four blocks are measured in the body's coordinates, so that their edges can be
        // compared with each other.
        const QRect header = in(w().header, body), details = in(w().details, body),
                    actions = in(w().actions, body), update = in(w().update_row, body);
        QCOMPARE(header.topLeft(), QPoint(20, 17));
        // The 40 is the 20-px left margin and an equal one at the right.
        QCOMPARE(header.width(), body->width() - 40);
        // If the header starts at 17 and is 100 high, its bottom() is 116 and the details must
        // start at 116 + 1 + 12 = 129.
        QCOMPARE(details.top(), header.bottom() + 1 + 12);
        QCOMPARE(actions.top(), details.bottom() + 1 + 14);
        QCOMPARE(update.top(), actions.bottom() + 1 + 12);
        QCOMPARE(details.width(), header.width());
        QCOMPARE(actions.width(), header.width());

        // Header: shield at the left, the heading, the emblem at the right edge.
        QCOMPARE(w().shield->pixmap().size(), QSize(64, 64));  // every fifth pixel of 320
        // Both picture sizes are in device pixels, so these numbers hold for a screen at 100 %.
        // The other scales have their own test below.
        QCOMPARE(w().emblem->pixmap().size(), QSize(75, 75));  // every second pixel of 150
        const QRect shield = in(w().shield, w().header), heading = in(w().heading, w().header),
                    emblem = in(w().emblem, w().header);
        // The label is wider than its picture and carries the spacing itself, which is why the
        // heading starts on the very next pixel. The emblem's label does the same with 14 px. The
        // height has only a lower bound, as the row may be taller than the shield needs.
        QCOMPARE(shield.width(), 64 + 24);
        QVERIFY(shield.height() >= 64 + 22);
        QCOMPARE(heading.left(), shield.right() + 1);
        QCOMPARE(emblem.left(), heading.right() + 1);
        QCOMPARE(emblem.width(), 75 + 14);
        // In a header 570 px wide the last column is 569, which is the border, so the emblem ends
        // at 568, that is 570 - 2.
        QCOMPARE(emblem.right(), w().header->width() - 2);  // inside the 1-px border
        QCOMPARE(in(title, w().heading).left(), 4);

        // Action row: three from the left, Guide and Quitter from the right.
        auto box = [&](QWidget* widget) { return in(widget, w().actions); };
        QCOMPARE(box(w().connect).left(), 0);
        QCOMPARE(box(w().folder).left(), box(w().connect).right() + 1 + 7);
        QCOMPARE(box(w().ranked).left(), box(w().folder).right() + 1 + 7);
        // These two are placed from the right edge inwards, so that any spare width falls between
        // the ranked button and the guide button.
        QCOMPARE(box(w().quit_button).right(), w().actions->width() - 1);
        QCOMPARE(box(w().guide).right() + 1 + 7, box(w().quit_button).left());
        QCOMPARE(in(w().update_button, w().update_row).right(), w().update_row->width() - 1);
        QCOMPARE(in(w().update_status, w().update_row).left(), 0);
        // The report, discreet, last and at the right edge.
        const QRect report = in(w().report, body);
        QCOMPARE(report.right(), update.right());
        QVERIFY(report.top() >= update.bottom() + 1 + 6);

        // The synchronisation panel's inner spacing, with its 1-px border.
        QCOMPARE(in(root_->findChild<QLabel*>("sync_title"), w().details).topLeft(),
                 QPoint(1 + 15, 1 + 12));
        // Read from the outside in: the last row of the panel is height - 1, one more pixel is the
        // border, and 12 are the padding below the last line.
        QCOMPARE(in(w().startup_button, w().details).bottom(), w().details->height() - 1 - 1 - 12);
        Q_UNUSED(app);
    }

    void logon_option_can_change_only_when_packaged() {
        open(built::ASSETS_DIR, false, true);
        QVERIFY(w().startup_button->isEnabled());
    }

    void game_folder_line() {
        open();
        // This is the text before a folder is known, so it has to be read before the wait below
        // lets the search's result arrive.
        QCOMPARE(app_->location.get(), QString("Dossier WoW Forever à sélectionner."));
        // The default folder comes from a search beside the window.
        QTRY_COMPARE(app_->wow(), default_game());
        // The folder is made only once its path is known to the app, and the line is then
        // refreshed by hand: the check does not count on the new folder being noticed by itself.
        std::filesystem::create_directories(default_game());
        app_->sync_control().refresh_location();
        const QString expected =
            QString("Dossier WoW · %1")
                .arg(QString::fromStdString(korvalt::path_text(default_game())));
        // The value and the label are checked separately, as the label follows the value and could
        // fall behind it.
        QCOMPARE(app_->location.get(), expected);
        QCOMPARE(w().location->text(), expected);
    }

    void read_out_with_f6_and_its_button() {
        open();
        app_->status.set("Synchronisation suspendue.");
        app_->update_status.set("Version 9");
        // The key goes to a button that has nothing to do with the read-out: F6 must work wherever
        // the focus is in the window.
        QTest::keyClick(w().ranked, Qt::Key_F6);
        QTest::mouseClick(w().read_status, Qt::LeftButton);
        // One read-out comes from the key and one from the click. The dialogs are recorded, so
        // neither call waits for someone to close a box.
        QCOMPARE(dialogs_->shown.size(), std::size_t(2));
        for (const auto& shown : dialogs_->shown) {
            QCOMPARE(shown.owner, root_.data());
            QCOMPARE(shown.title, QString("État de Korvalt Sync"));
            QCOMPARE(shown.text, QString("Synchronisation suspendue.\n\nVersion 9"));
        }
    }

    void return_and_keypad_enter_work_the_focused_button() {
        open();
        // Outside a dialog, a Qt push button answers to Space but not to Return, so the program
        // has to provide this itself. Return and the keypad's Enter are two different key codes,
        // and both are tried.
        w().read_status->setFocus(Qt::TabFocusReason);
        QTest::keyClick(w().read_status, Qt::Key_Return);
        QTest::keyClick(w().read_status, Qt::Key_Enter, Qt::KeypadModifier);
        QCOMPARE(dialogs_->shown.size(), std::size_t(2));

        // A disabled button must ignore both keys. The count is not reset, so it has to stay at
        // the 2 reached above.
        w().read_status->setEnabled(false);
        press(w().read_status, Qt::Key_Return);
        press(w().read_status, Qt::Key_Enter, Qt::KeypadModifier);
        QCOMPARE(dialogs_->shown.size(), std::size_t(2));
        // The keys must not have gone on to another button either, such as the one that quits.
        QVERIFY(root_);

        w().quit_button->setFocus(Qt::TabFocusReason);
        QTest::keyClick(w().quit_button, Qt::Key_Return);
        // Quitting is noted at once, but the window is destroyed later by the event loop, hence
        // the wait on the next line. root_ turns null when that happens, and w() must not be used
        // from then on.
        QVERIFY(app_->has_quit());
        QTRY_VERIFY(root_.isNull());
    }

    void return_works_buttons_of_other_windows() {
        open();
        QWidget other;
        // The button belongs to the other window, which lives on the stack and deletes it at the
        // end of the test.
        auto* button = new ThemedButton(ButtonStyle::Gold, "Défier", &other);
        QSignalSpy clicks(button, &QPushButton::clicked);
        other.show();
        QVERIFY(QTest::qWaitForWindowExposed(&other));
        press(button, Qt::Key_Return);
        press(button, Qt::Key_Enter, Qt::KeypadModifier);
        // One click for each key, counted without any release having been sent.
        QCOMPARE(clicks.count(), 2);
    }

    void guide_opens_the_guide_page() {
        open();
        QTest::mouseClick(w().guide, Qt::LeftButton);
        // The browser only records the addresses it is given. The wait allows for an opening that
        // does not happen during the click itself.
        QTRY_COMPARE(browser_->seen(),
                     std::vector<std::string>{origin() + "/guide/synchronisation"});
        QCOMPARE(dialogs_->shown.size(), std::size_t(0));
    }

    void quit_and_close_button_end_the_window() {
        open();
        QTest::mouseClick(w().quit_button, Qt::LeftButton);
        QTRY_VERIFY(root_.isNull());

        // The first app is destroyed before another is opened in the same test. Its window is
        // already gone by then, so root_ can point to the new one.
        app_.reset();
        open();
        // open() leaves background mode off, so closing the window must quit the program and not
        // merely hide it.
        root_->close();
        QVERIFY(app_->has_quit());
        QTRY_VERIFY(root_.isNull());
    }

    void missing_or_unreadable_images_are_left_out_data() {
        QTest::addColumn<bool>("files");
        QTest::newRow("no assets folder") << false;
        QTest::newRow("unreadable files") << true;
    }
    void missing_or_unreadable_images_are_left_out() {
        QFETCH(bool, files);
        // For the first row the folder is named but never made. For the second it is filled below
        // with three kinds of file that cannot be loaded.
        const QString assets =
            QString::fromStdString((*temp_ / (files ? "bad-assets" : "no-assets")).string());
        if (files) {
            // mkpath also makes the assets folder around it, so this has to come before the files
            // below are opened for writing.
            QVERIFY(QDir().mkpath(assets + "/discord-mark.png"));  // a folder, not a file
            QFile text(assets + "/shield.png");
            QVERIFY(text.open(QIODevice::WriteOnly));
            text.write("not an image");
            text.close();
            QFile real(QString(built::ASSETS_DIR) + "/wow-forever.png");
            QVERIFY(real.open(QIODevice::ReadOnly));
            QFile cut(assets + "/wow-forever.png");
            QVERIFY(cut.open(QIODevice::WriteOnly));
            // The first third keeps the PNG's signature and header, so the file is recognised as
            // an image and fails only while it is being decoded. Both files are closed on leaving
            // this block, so the bytes are written before the window tries to load them.
            cut.write(real.read(real.size() / 3));  // a PNG that breaks off
        }
        // (The test platform cannot pass a minimum size on to a window: it says so.)
        QTest::failOnWarning(
            QRegularExpression("^(?!This plugin does not support propagateSizeHints).*"));
        // The pattern above matches every message that does not begin with the excepted phrase, so
        // a warning printed while the images are loaded fails the test. It therefore has to be in
        // place before the window opens.
        open(assets);
        // An image that cannot be loaded leaves no entry at all, rather than an empty picture
        // under its name.
        QVERIFY(app_->images().empty());
        // The label is not made either, so it takes no room: the heading then starts at 1, right
        // after the header's border.
        QVERIFY(w().shield == nullptr && root_->findChild<QLabel*>("shield") == nullptr);
        QVERIFY(w().emblem == nullptr && root_->findChild<QLabel*>("emblem") == nullptr);
        QVERIFY(w().connect->icon().isNull());
        QVERIFY(!root_->testAttribute(Qt::WA_SetWindowIcon));
        // Everything else stands as usual.
        QCOMPARE(in(w().heading, w().header).left(), 1);
        QCOMPARE(w().connect->text(), QString("Connecter Discord"));
        QCOMPARE(in(w().header, w().body).topLeft(), QPoint(20, 17));
        QVERIFY(root_->minimumWidth() >= 610 && root_->minimumHeight() >= 405);
    }

    // At 150 % and 200 % the pictures keep their size on screen and bring the pixels
    // to fill it from the larger source, rather than the 100 % copy enlarged (blurred).
    void pictures_are_sharp_at_each_scale_data() {
        QTest::addColumn<double>("ratio");
        QTest::newRow("100 %") << 1.0;
        QTest::newRow("150 %") << 1.5;
        QTest::newRow("200 %") << 2.0;
        QTest::newRow("300 %, more than the emblem has") << 3.0;
    }
    void pictures_are_sharp_at_each_scale() {
        QFETCH(double, ratio);
        // The ratio is passed in directly, so every scale can be tried on any screen and without a
        // window.
        const Images images = load_images(built::ASSETS_DIR, ratio);
        const struct {
            const char* key;
            QSize shown;   // at 100 %
            QSize source;  // the file's own pixels
        } pictures[] = {{"shield-small", {64, 64}, {320, 320}},
                        {"wow-small", {75, 75}, {150, 150}}};
        for (const auto& picture : pictures) {
            const QPixmap* pixmap = find_image(images, picture.key);
            QVERIFY2(pixmap != nullptr, picture.key);
            // This size is the pixels divided by the pixmap's own ratio, then rounded. The emblem
            // at 150 % has 113 pixels, and 113 / 1.5 = 75.3 gives 75.
            QCOMPARE(pixmap->deviceIndependentSize().toSize(), picture.shown);
            // At 150 % the shield needs 64 * 1.5 = 96 pixels and the emblem 112.5, rounded to 113.
            // At 300 % the emblem would need 225 but its file has 150, so it stops there. To be
            // shown at 75 all the same, it must carry a ratio of 2 and not 3.
            const QSize pixels = (QSizeF(picture.shown) * ratio).toSize().boundedTo(picture.source);
            QCOMPARE(pixmap->size(), pixels);
        }
    }

    void subsample_keeps_every_nth_pixel_data() {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<int>("n");
        QTest::newRow("exact multiple") << QSize(10, 10) << 5;
        QTest::newRow("remainder") << QSize(11, 7) << 5;
        QTest::newRow("halves, odd") << QSize(9, 3) << 2;
        QTest::newRow("one keeps all") << QSize(3, 2) << 1;
    }
    void subsample_keeps_every_nth_pixel() {
        QFETCH(QSize, size);
        QFETCH(int, n);
        QImage source(size, QImage::Format_ARGB32);
        for (int y = 0; y < size.height(); ++y) {
            // Each pixel holds its own x in red and y in green, so a pixel of the result tells
            // where it was taken from. The sizes stay far below 256, the limit of a channel. The
            // format is not premultiplied, so the colours survive exactly beside an alpha of 200.
            for (int x = 0; x < size.width(); ++x) source.setPixel(x, y, qRgba(x, y, 7, 200));
        }
        const QImage out = subsample(source, n);
        // The division rounds up, because pixel 0 is always kept. For 11 x 7 and n = 5 this gives
        // 3 x 2: columns 0, 5 and 10, rows 0 and 5.
        QCOMPARE(out.size(), QSize((size.width() + n - 1) / n, (size.height() + n - 1) / n));
        for (int y = 0; y < out.height(); ++y) {
            for (int x = 0; x < out.width(); ++x) {
                QCOMPARE(out.pixel(x, y), qRgba(x * n, y * n, 7, 200));
            }
        }
    }

    void longer_texts_grow_the_window_instead_of_squeezing_it() {
        open();
        const int before = root_->height();
        app_->status.set(
            "Impossible d’ouvrir le navigateur par défaut. Sélectionnez « Connecter "
            "Discord » pour réessayer. Impossible d’ouvrir le navigateur par défaut.");
        app_->location.set(
            "Dossier WoW · /un/chemin/très/long/vers/les/jeux/installés/World of "
            "Warcraft/_forever_/et/encore/plus/loin/dans/les/dossiers");
        // Wrapped, the guillemets stay with their words.
        QCOMPARE(w().status->text(),
                 QString("Impossible d’ouvrir le navigateur par défaut. Sélectionnez "
                         "«\u00A0Connecter Discord\u00A0» pour réessayer. Impossible d’ouvrir "
                         "le navigateur par défaut."));
        // The no-break spaces are put in for the label only; the value keeps the ordinary spaces
        // it was given.
        QCOMPARE(app_->status.get().count(QChar(0x00A0)), 0);
        QTRY_VERIFY(root_->height() > before);
        for (QWidget* widget :
             {static_cast<QWidget*>(w().read_status), static_cast<QWidget*>(w().connect),
              static_cast<QWidget*>(w().update_button)}) {
            // Exactly the height the button asks for: neither squeezed by the longer texts nor
            // stretched by the taller window.
            QCOMPARE(widget->height(), widget->sizeHint().height());
        }
        QVERIFY(w().status->height() >= w().status->heightForWidth(w().status->width()));
        QVERIFY(w().location->height() >= w().location->heightForWidth(w().location->width()));
        QCOMPARE(root_->minimumSize(), root_->size());  // never shorter than its lines
    }

    // A text a little wider than the 515-px wrap but narrower than the panel wraps in
    // the label all the same, and the layout must make room for its second line.
    void text_just_wider_than_its_label_gets_its_lines() {
        open();
        // The label's own font is measured, as the text has to be sized against what this label
        // will draw.
        const QFontMetrics metrics(w().location->font());
        QString text = "Dossier WoW · /jeux";
        while (metrics.horizontalAdvance(text) <= w().location->width() + 5) text += "x";
        // The text is now the first one more than 5 px wider than the label, so it is barely too
        // long for one line.
        app_->location.set(text);
        QTRY_COMPARE(w().location->height(), w().location->heightForWidth(w().location->width()));
        // Without this the comparison above could hold for a text that had stayed on one line.
        QVERIFY(w().location->height() > metrics.lineSpacing());
        // The second line's room must come from a taller window, not from the button in the same
        // panel.
        QTRY_COMPARE(w().read_status->height(), w().read_status->sizeHint().height());
    }

    // Wider, the window's texts use the width (fewer lines, a shorter window at
    // its least) and its buttons keep their own; narrower again, no line is cut off.
    void wrapped_texts_use_the_width_they_have() {
        open();
        app_->status.set(
            "Synchronisation en attente · Impossible de joindre le serveur Korvalt (délai "
            "dépassé) · réessai dans une minute, « Connecter Discord » pour réessayer. "
            "Le service Korvalt ne répond pas · Connexion refusée.");
        // More than two lines to begin with, so that the wider window has lines to save.
        QTRY_VERIFY(w().status->height() > 2 * w().status->fontMetrics().lineSpacing());
        const int narrow_lines = w().status->height();
        const int narrow_least = root_->minimumHeight();
        // The window is kept 20 px narrower than the screen, since a width that the screen cannot
        // give might never be reached.
        const int wide = std::min(1100, root_->screen()->availableGeometry().width() - 20);
        root_->resize(wide, root_->height());
        QTRY_COMPARE(root_->width(), wide);
        QTRY_VERIFY(w().status->height() < narrow_lines);
        // The least height must follow the number of lines down as well as up, or a widened window
        // could not be made shorter.
        QVERIFY(root_->minimumHeight() < narrow_least);
        // The contents rectangle already leaves out the panel's border, so the 30 is the 15-px
        // inner spacing on each side.
        QCOMPARE(w().status->width(), w().details->contentsRect().width() - 30);
        for (ThemedButton* button : {w().update_button, w().read_status, w().quit_button})
            QCOMPARE(button->width(), button->sizeHint().width());
        // Back to the narrowest: the window cannot be made shorter than its lines.
        root_->resize(610, root_->height());
        QTRY_COMPARE(root_->width(), 610);
        // 300 is less than the window needs, so the request must be stopped by its minimum height.
        root_->resize(610, 300);
        QTest::qWait(50);
        QVERIFY(root_->minimumHeight() >= root_->layout()->totalHeightForWidth(610));
        // The same value as before widening: going wide and back must not leave the minimum too
        // high or too low.
        QTRY_COMPARE(root_->minimumHeight(), narrow_least);
        QVERIFY(root_->height() >= narrow_least);
        QTRY_VERIFY(w().status->height() >= w().status->heightForWidth(w().status->width()));
    }

    // Texts from elsewhere (the service, the system) on a status line: one line of
    // bounded length, in the label and in the read-out.
    void outside_texts_on_the_status_lines() {
        open();
        // The text holds a line separator, a mark that reverses the writing direction, and 1 << 20
        // = 1,048,576 letters. In the label the separator has become a space, the mark is gone,
        // and the letters are cut off with an ellipsis.
        app_->status.set(QString("Synchronisation en attente · Faux\u2028SYNCHRONISATION\u202e ") +
                         QString(1 << 20, 'x'));
        QVERIFY(w().status->text().startsWith(
            QString("Synchronisation en attente · Faux SYNCHRONISATION xxx")));
        QVERIFY(w().status->text().endsWith(QStringLiteral("x…")));
        QVERIFY(w().status->text().size() < 700);
        // The frame includes the title bar, so the window as a whole must fit on the screen.
        QTRY_VERIFY(root_->frameGeometry().height() <=
                    root_->screen()->availableGeometry().height());
        press(root_, Qt::Key_F6);
        QVERIFY(!dialogs_->shown.empty());
        // The label may hold zero-width spaces, which allow a line break without being seen; they
        // are taken out before the comparison. Only the beginning is compared, because the
        // read-out goes on with the update line.
        QVERIFY(dialogs_->shown.back().text.startsWith(w().status->text().remove(QChar(0x200B))));
        QVERIFY(!dialogs_->shown.back().text.contains(QChar(0x2028)));
    }

    // One change at a time, as the program makes them: each line that needs a second
    // line of text makes room for it at once, nothing is squeezed, the body keeps its
    // bottom padding, and the window shrinks back when the text is short again.
    void each_text_change_fits_the_window_to_its_content_data() {
        // Each name serves twice: it picks the value to change and is the object name by which the
        // label is found.
        QTest::addColumn<QString>("line");
        QTest::newRow("status") << "status";
        QTest::newRow("location") << "location";
        QTest::newRow("update status") << "update_status";
    }
    void each_text_change_fits_the_window_to_its_content() {
        QFETCH(QString, line);
        open();
        ObservableText& value = line == "status"     ? app_->status
                                : line == "location" ? app_->location
                                                     : app_->update_status;
        auto* label = root_->findChild<QLabel*>(line);
        QVERIFY(label);
        // The size is taken before any change, as the last step must bring back exactly this one.
        const QSize start = root_->size();
        const QString short_text = value.get();
        QString text = "Le service Korvalt ne répond pas · Connexion refusée.";
        // The text grows by whole sentences until it passes 2.5 * 515 = 1287.5 px on one line, so
        // it cannot fit in two lines of 515.
        while (QFontMetrics(label->font()).horizontalAdvance(text) < 2.5 * 515)
            text += " Réessayez dans un instant.";

        // This holds when no button is below the height it asks for, the label has room for all
        // its lines, and the report still has at least 17 px below it inside the body.
        auto settled = [&] {
            QWidget* steady[] = {w().read_status, w().connect, w().folder, w().update_button,
                                 w().startup_button};
            for (QWidget* widget : steady) {
                if (widget->height() < widget->sizeHint().height()) return false;
            }
            const int lines_height = label->heightForWidth(label->width());
            return label->height() >= lines_height &&
                   in(w().report, w().body).bottom() + 1 + 17 <= w().body->height();
        };
        value.set(text);
        QTRY_VERIFY(root_->height() > start.height());
        // Checked without waiting: once the window has grown, everything in it must already fit,
        // with no squeezed state in between.
        QVERIFY(settled());
        QVERIFY(label->heightForWidth(label->width()) > QFontMetrics(label->font()).lineSpacing());
        // At 405 the window may be held up by its fixed least height and have room to spare, so
        // the padding is exact only above that.
        if (root_->height() > 405) {
            // At its natural height, the body's bottom padding and nothing more.
            QCOMPARE(in(w().report, w().body).bottom() + 1 + 17, w().body->height());
        }
        QVERIFY(root_->minimumWidth() >= 610 && root_->minimumHeight() >= 405);
        QCOMPARE(root_->minimumHeight(), root_->height());

        value.set(short_text);
        // The width is compared too: a long text must not leave the window wider than it was.
        QTRY_COMPARE(root_->size(), start);
        QVERIFY(settled());
    }

    // A window the user has made larger keeps its size while the content fits in it.
    void a_window_made_larger_by_hand_keeps_its_size() {
        open();
        // The 120 px of extra height are there for the new text's further lines to use, so the
        // window has no need to grow.
        const QSize larger = root_->size() + QSize(40, 120);
        root_->resize(larger);
        QTRY_COMPARE(root_->size(), larger);
        app_->status.set(
            "Le service Korvalt ne répond pas. Vérifiez votre connexion puis "
            "réessayez : la synchronisation reprendra d’elle-même.");
        // Nothing is expected to change, so there is nothing to wait for. A retried comparison
        // would pass at once and miss a resize that comes a little later.
        QTest::qWait(50);
        QCOMPARE(root_->size(), larger);
    }

    // The connect button keeps the height of its mark when it turns into "Suspendre".
    void the_action_row_keeps_its_height() {
        open();
        // Both heights are taken while the button still has its mark, to be compared with those
        // after it is gone.
        const int row = w().actions->height(), button = w().connect->height();
        set_discord_mark(w().connect, nullptr);
        w().connect->setText("Suspendre");
        w().connect->set_button_style(ButtonStyle::Gold);
        QTest::qWait(20);
        QCOMPARE(w().connect->height(), button);
        QCOMPARE(w().actions->height(), row);
        // The row's earlier height is used on purpose: if the row had changed, the update row
        // below it would have moved away from this sum.
        QCOMPARE(in(w().actions, w().body).top() + row + 12, in(w().update_row, w().body).top());
    }

    // Folder names and service texts are shown as they are, never as markup.
    void outside_text_is_shown_as_plain_text() {
        open();
        // The text has both tags and an entity, and rich text would change each of them: the tags
        // would vanish and the entity would turn into a single character.
        const QString odd = "Dossier WoW · /jeux/<b>Gras</b> &lt;x";
        app_->location.set(odd);
        app_->status.set("<i>Erreur</i>");
        app_->update_status.set("<a href='x'>lien</a>");
        for (QLabel* label : {w().status, w().location, w().update_status}) {
            QCOMPARE(label->textFormat(), Qt::PlainText);
        }
        QCOMPARE(w().location->text(), odd);

        QString seen;
        // It starts as a value other than the expected one, so the check below cannot pass unless
        // the box was really looked at.
        Qt::TextFormat format = Qt::AutoText;
        // The timer has to be set before the box is shown, because showing it blocks in an event
        // loop of its own. The timer fires inside that loop, reads the box while it is open, and
        // accepts it so that the call below returns.
        QTimer::singleShot(0, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            QVERIFY(box);
            seen = box->text();
            format = box->textFormat();
            box->accept();
        });
        // These are the dialogs that really show a box, not the recording ones the other tests
        // use.
        ToolkitDialogs().information(root_, "État de Korvalt Sync", odd);
        QCOMPARE(seen, odd);
        QCOMPARE(format, Qt::PlainText);
    }

    // At start nothing wears the focus ring; Tab leads to the first button.
    void nothing_has_the_focus_at_first() {
        open();
        // The window itself holds the focus, so keys still have somewhere to go although no button
        // is marked.
        QCOMPARE(QApplication::focusWidget(), root_.data());
        for (auto* button : root_->findChildren<ThemedButton*>()) QVERIFY(!button->hasFocus());
        QTest::keyClick(root_, Qt::Key_Tab);
        QVERIFY(w().read_status->hasFocus());
    }

    // The toolkit's own folder chooser, where the system's is not used, speaks French
    // once the program has loaded the toolkit's translations (last: they stay loaded).
    void the_toolkit_chooser_speaks_french() {
        // The translations are loaded before the chooser is built, since Qt looks up a widget's
        // texts as it sets the widget up.
        QVERIFY(install_toolkit_translations(*qApp));
        QFileDialog chooser(nullptr, QStringLiteral("Choisir le dossier de WoW Forever"),
                            QDir::homePath());
        // The system's own chooser would have none of the child widgets looked for below. The
        // object names used there are the ones Qt gives to the parts of its own dialog.
        chooser.setOption(QFileDialog::DontUseNativeDialog, true);
        chooser.setFileMode(QFileDialog::Directory);
        chooser.setOption(QFileDialog::ShowDirsOnly, true);
        chooser.show();
        QVERIFY(QTest::qWaitForWindowExposed(&chooser));
        auto* look_in = chooser.findChild<QLabel*>("lookInLabel");
        QVERIFY(look_in != nullptr);
        QCOMPARE(look_in->text(), QStringLiteral("Voir dans :"));
        auto* buttons = chooser.findChild<QDialogButtonBox*>("buttonBox");
        QVERIFY(buttons != nullptr);
        QCOMPARE(buttons->button(QDialogButtonBox::Cancel)->text(), QStringLiteral("Annuler"));
        // "Choose" is Qt's English text for this button when a folder is being chosen. The check
        // asks only that it has been replaced, not by which word.
        QVERIFY(buttons->button(QDialogButtonBox::Open)->text() != QStringLiteral("Choose"));
        const auto folder = std::filesystem::path(built::SOURCE_DIR) / "build" / "screenshots";
        std::filesystem::create_directories(folder);
        // The picture is for a person to look at; no check depends on it.
        chooser.grab().save(QString::fromStdString((folder / "folder-chooser.png").string()));
    }
};

// Widgets need a QApplication, which this macro creates. It also runs the tests in the order they
// are declared, so the translations loaded by the last one reach no other. The include after it
// brings in the code Qt generates for a Q_OBJECT class defined in a source file.
QTEST_MAIN(MainWindowTest)
#include "main_window_test.moc"
