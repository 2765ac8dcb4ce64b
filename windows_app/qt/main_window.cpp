/*
 * Builds the main window's widget tree under a given root. build_main_window creates the
 * containers from top to bottom, and a helper fills each of the first four with its own layout and
 * children, writing the pointers that callers need into the shared MainWindow. A container has to
 * be in that struct before its helper runs, because the helper takes it from there as parent. The
 * status, location and update texts start empty. Qt's parent links own the widgets; the struct
 * only points at them.
 */
#include "windows_app/qt/main_window.hpp"

#include <QBoxLayout>
#include <QIcon>

#include "platform/startup.hpp"
#include "windows_app/qt/theme.hpp"

namespace korvalt::desktop {
namespace {

// At the minimum width of 610, the body's side margins (2 × 20) and the panel's (2 × 15) leave
// 540, so 515 fits the status and location labels. The update label gets less because it shares
// its row with a button.
constexpr int WRAP = 515;
constexpr int UPDATE_WRAP = 350;

void build_header(MainWindow& window, const Images& images) {
    auto* row = new QHBoxLayout(window.header);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    // Without the image no label is made and window.shield stays null, so users of the struct must
    // test it; the heading then simply starts further left. The emblem below follows the same
    // rule.
    if (const QPixmap* shield = find_image(images, "shield-small")) {
        window.shield = image("shield", *shield, window.header);
        window.shield->setContentsMargins(12, 11, 12, 11);
        row->addWidget(window.shield, 0, Qt::AlignVCenter);
    }
    window.heading = new QWidget(window.header);
    window.heading->setObjectName("heading");
    auto* lines = new QVBoxLayout(window.heading);
    lines->setContentsMargins(4, 12, 8, 12);
    lines->setSpacing(0);
    lines->addWidget(label("kicker", "VARNHOLM", ui_font(9, true), GOLD, window.heading));
    lines->addWidget(label("title", "Korvalt Sync", title_font(27, true), TEXT, window.heading));
    lines->addWidget(
        label("subtitle", "Duels, sauvegardes et Ostrelles", ui_font(9), MUTED, window.heading));
    // The stretch of 1 gives the heading all the spare width, which pushes the emblem to the right
    // edge.
    row->addWidget(window.heading, 1);
    if (const QPixmap* emblem = find_image(images, "wow-small")) {
        window.emblem = image("emblem", *emblem, window.header);
        window.emblem->setContentsMargins(0, 0, 14, 0);
        row->addWidget(window.emblem, 0, Qt::AlignVCenter);
    }
}

void build_details(MainWindow& window) {
    QWidget* parent = window.details;
    auto* column = new QVBoxLayout(parent);
    column->setContentsMargins(15, 12, 15, 12);
    column->setSpacing(0);
    column->addWidget(label("sync_title", "SYNCHRONISATION", ui_font(9, true), GOLD, parent));
    column->addSpacing(3);
    // Starts empty; the pointer is kept so that the text can be set later, as with the location
    // below.
    window.status = label("status", {}, ui_font(10), TEXT, parent, WRAP);
    column->addWidget(window.status);
    column->addSpacing(10);
    window.read_status =
        button("read_status", ButtonStyle::Guild, "Lire l’état de la synchronisation (F6)", parent);
    // Aligned left, the button keeps its own width instead of being stretched across the panel.
    column->addWidget(window.read_status, 0, Qt::AlignLeft);
    column->addSpacing(8);
    column->addWidget(label("folder_title", "DOSSIER DU JEU", ui_font(9, true), GOLD, parent));
    column->addSpacing(3);
    window.location = label("location", {}, ui_font(9), MUTED, parent, WRAP);
    column->addWidget(window.location);
    column->addSpacing(7);
    window.startup_button =
        new ThemedCheckBox(QString::fromUtf8(platform::startup_option_text()), parent);
    window.startup_button->setObjectName("startup_button");
    column->addWidget(window.startup_button, 0, Qt::AlignLeft);
}

void build_actions(MainWindow& window, const Images& images) {
    QWidget* parent = window.actions;
    auto* row = new QHBoxLayout(parent);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    // Qt's default Tab order follows the order in which widgets are created, so the five buttons
    // are made in the order they stand in the row, from left to right.
    window.connect = button("connect", ButtonStyle::Discord, "Connecter Discord", parent);
    set_discord_mark(window.connect, find_image(images, "discord-mark"));
    // The mark is taller than a line of text: keep its room when the button turns into
    // "Suspendre", or the whole row would move by the difference.
    window.connect->ensurePolished();
    // The icon is part of the size hint, so the mark must be set before this line, and polishing
    // first lets the style settle the font and metrics the hint is computed from. Without a mark,
    // this is just the height of the text button.
    window.connect->setMinimumHeight(window.connect->sizeHint().height());
    window.folder = button("folder", ButtonStyle::Guild, "Choisir WoW…", parent);
    window.ranked = button("ranked", ButtonStyle::Gold, "Classé", parent);
    window.guide = button("guide", ButtonStyle::Guild, "Guide", parent);
    window.quit_button = button("quit_button", ButtonStyle::Guild, "Quitter", parent);
    row->addWidget(window.connect);
    row->addSpacing(7);
    row->addWidget(window.folder);
    row->addSpacing(7);
    row->addWidget(window.ranked);
    // The stretch keeps the first three buttons on the left and the last two on the right. The
    // fixed 7 after it remains as a gap when the stretch has shrunk to nothing.
    row->addStretch(1);
    row->addSpacing(7);
    row->addWidget(window.guide);
    row->addSpacing(7);
    row->addWidget(window.quit_button);
}

void build_update_row(MainWindow& window) {
    QWidget* parent = window.update_row;
    auto* row = new QHBoxLayout(parent);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    // The toolkit's default font, unlike the rest of the window.
    window.update_status = new WrappedLabel(UPDATE_WRAP, parent);
    window.update_status->setObjectName("update_status");
    set_colour(window.update_status, QPalette::WindowText, MUTED);
    window.update_button =
        button("update_button", ButtonStyle::Guild, "Vérifier les mises à jour", parent);
    // The label takes the spare width, so the button stays at the right edge whatever the length
    // of the text.
    row->addWidget(window.update_status, 1);
    row->addSpacing(10);
    row->addWidget(window.update_button);
}

}  // namespace

void set_discord_mark(ThemedButton* button, const QPixmap* mark) {
    // A null mark is an ordinary case: the result of find_image can be passed straight in, and an
    // icon set earlier is cleared.
    if (mark == nullptr) {
        button->setIcon(QIcon());
        return;
    }
    button->setIcon(QIcon(*mark));
    // Otherwise the style's default icon size would apply, and a larger mark would be scaled down
    // to it.
    button->setIconSize(mark->size());
}

MainWindow build_main_window(QWidget* root, const Images& images) {
    MainWindow window;
    root->setWindowTitle("Korvalt Sync");
    root->setMinimumSize(MIN_WIDTH, MIN_HEIGHT);
    set_colour(root, QPalette::Window, INK);
    // Qt paints the palette's Window colour behind a child widget only with this set, so the
    // background holds even if the root is placed inside another widget.
    root->setAutoFillBackground(true);

    auto* outer = new QVBoxLayout(root);
    // No margins here: the body covers the whole root, and the visible border comes from the
    // body's own column.
    outer->setContentsMargins(0, 0, 0, 0);
    window.body = new QFrame(root);
    window.body->setObjectName("body");
    outer->addWidget(window.body);

    auto* column = new QVBoxLayout(window.body);
    column->setContentsMargins(20, 17, 20, 17);
    column->setSpacing(0);

    // Stored before build_header runs, which puts its layout and widgets on window.header;
    // details, actions and update_row below depend on the same order.
    window.header = panel("header", window.body);
    build_header(window, images);
    column->addWidget(window.header);

    column->addSpacing(12);
    window.details = panel("details", window.body);
    build_details(window);
    column->addWidget(window.details);

    column->addSpacing(14);
    window.actions = new QWidget(window.body);
    window.actions->setObjectName("actions");
    build_actions(window, images);
    column->addWidget(window.actions);

    column->addSpacing(12);
    window.update_row = new QWidget(window.body);
    window.update_row->setObjectName("update_row");
    build_update_row(window);
    column->addWidget(window.update_row);
    // Takes any spare height, so the rows above stay together at the top and the report button
    // sits at the bottom.
    column->addStretch(1);
    // Seldom needed: last in the window and in the keyboard's order.
    column->addSpacing(6);
    window.report = button("report", ButtonStyle::Quiet, "Rapport de diagnostic…", window.body);
    column->addWidget(window.report, 0, Qt::AlignRight);

    // Nothing has the focus at first: the ring shows where the keyboard went, and it
    // has gone nowhere yet. Tab leads to the first button.
    root->setFocus(Qt::OtherFocusReason);
    // Comes last, when every row is in the layout; an earlier fit would work on a window that
    // still lacks some of its content.
    window.fit = new WindowFit(root);
    window.fit->fit(root);
    return window;
}

}  // namespace korvalt::desktop
