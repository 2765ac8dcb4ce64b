#include "windows_app/qt/main_window.hpp"

#include <QBoxLayout>
#include <QEvent>
#include <QIcon>
#include <QResizeEvent>
#include <QScreen>
#include <algorithm>

#include "platform/startup.hpp"
#include "windows_app/qt/theme.hpp"

namespace korvalt::desktop {
namespace {

constexpr int WRAP = 515;
constexpr int UPDATE_WRAP = 350;

void build_header(MainWindow& window, const Images& images) {
    auto* row = new QHBoxLayout(window.header);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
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
    window.status = label("status", {}, ui_font(10), TEXT, parent, WRAP);
    column->addWidget(window.status);
    column->addSpacing(10);
    window.read_status =
        button("read_status", ButtonStyle::Guild, "Lire l’état de la synchronisation (F6)", parent);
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
    window.connect = button("connect", ButtonStyle::Discord, "Connecter Discord", parent);
    set_discord_mark(window.connect, find_image(images, "discord-mark"));
    // The mark is taller than a line of text: keep its room when the button turns into
    // "Suspendre", or the whole row would move by the difference.
    window.connect->ensurePolished();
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
    row->addWidget(window.update_status, 1);
    row->addSpacing(10);
    row->addWidget(window.update_button);
}

}  // namespace

WindowFit::WindowFit(QWidget* window)
    : QObject(window), window_(window), floor_(window->minimumSize()) {
    window->installEventFilter(this);
}

bool WindowFit::eventFilter(QObject* watched, QEvent* event) {
    if (watched != window_ || fitting_) return false;
    // Any other change of a size hint (a button's text) reaches the window's layout
    // in the end; fit to it then. A new width (the user's) changes where lines wrap,
    // hence the height the content needs.
    if (event->type() == QEvent::LayoutRequest) fit(window_);
    if (event->type() == QEvent::Resize) {
        const auto* resize = static_cast<QResizeEvent*>(event);
        if (resize->size().width() != resize->oldSize().width()) fit(window_);
    }
    return false;
}

int WindowFit::needed_height(int width) const {
    QLayout* layout = window_->layout();
    if (layout == nullptr) return window_->sizeHint().height();
    return layout->hasHeightForWidth() ? layout->totalHeightForWidth(width)
                                       : layout->totalSizeHint().height();
}

QSize WindowFit::screen_room() const {
    const QScreen* screen = window_->screen();
    if (screen == nullptr) return QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    const QSize frame = window_->frameGeometry().size() - window_->geometry().size();
    return screen->availableGeometry().size() - frame;
}

void WindowFit::fit(QWidget* changed) {
    fitting_ = true;
    // A layout tells the layout around it of a change only through a posted event,
    // one level per pass of the event loop: settle them now, innermost first, so the
    // window's natural size is known before anything is drawn at the old size.
    for (QWidget* widget = changed; widget != nullptr; widget = widget->parentWidget()) {
        if (widget->layout() != nullptr) widget->layout()->activate();
        if (widget == window_) break;
    }
    const QSize room = screen_room();
    const int least_width = std::max(
        floor_.width(), window_->layout() != nullptr ? window_->layout()->totalMinimumSize().width()
                                                     : window_->minimumSizeHint().width());
    const int natural_width = std::max(least_width, window_->sizeHint().width());
    // A window at its natural size follows its content both ways; one that the user
    // has made larger keeps that size as long as the content fits in it.
    const bool first = !natural_.isValid();
    auto follow = [first](int now, int before, int wanted) {
        return first || now < wanted || now == before ? wanted : now;
    };
    const int width =
        std::min(follow(window_->width(), natural_.width(), natural_width), room.width());
    const int least_height = std::max(floor_.height(), needed_height(width));
    const int height =
        std::min(follow(window_->height(), natural_.height(), least_height), room.height());
    natural_ = QSize(natural_width, least_height);
    window_->setMinimumSize(
        QSize(std::min(least_width, room.width()), std::min(least_height, room.height())));
    if (QSize(width, height) != window_->size()) window_->resize(width, height);
    fitting_ = false;
}

void set_discord_mark(ThemedButton* button, const QPixmap* mark) {
    if (mark == nullptr) {
        button->setIcon(QIcon());
        return;
    }
    button->setIcon(QIcon(*mark));
    button->setIconSize(mark->size());
}

MainWindow build_main_window(QWidget* root, const Images& images) {
    MainWindow window;
    root->setWindowTitle("Korvalt Sync");
    root->setMinimumSize(MIN_WIDTH, MIN_HEIGHT);
    set_colour(root, QPalette::Window, INK);
    root->setAutoFillBackground(true);

    auto* outer = new QVBoxLayout(root);
    outer->setContentsMargins(0, 0, 0, 0);
    window.body = new QFrame(root);
    window.body->setObjectName("body");
    outer->addWidget(window.body);

    auto* column = new QVBoxLayout(window.body);
    column->setContentsMargins(20, 17, 20, 17);
    column->setSpacing(0);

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
    column->addStretch(1);

    // Nothing has the focus at first: the ring shows where the keyboard went, and it
    // has gone nowhere yet. Tab leads to the first button.
    root->setFocus(Qt::OtherFocusReason);
    window.fit = new WindowFit(root);
    window.fit->fit(root);
    return window;
}

}  // namespace korvalt::desktop
