#include "windows_app/qt/ranked_window.hpp"

#include <QAbstractButton>
#include <QApplication>
#include <QBoxLayout>
#include <QClipboard>
#include <QComboBox>
#include <QLineEdit>
#include <QShortcut>
#include <algorithm>
#include <optional>

#include "platform/attention.hpp"
#include "windows_app/core/ranked_worker.hpp"
#include "windows_app/logic/display_text.hpp"
#include "windows_app/qt/theme.hpp"

namespace korvalt::desktop {
namespace {

constexpr int LABEL_WRAP = 495;
constexpr int STATUS_WRAP = 510;

QString qt(const std::string& text) {
    return QString::fromStdString(text);
}

// The controller's text and the window's observable value show the same text; a
// change on either side reaches the other.
void link(ranked::TextValue& text, ObservableText& value) {
    text.on_change([&value](const std::string& changed) { value.set(qt(changed)); });
    QObject::connect(&value, &ObservableText::changed,
                     [&text](const QString& changed) { text.set(changed.toStdString()); });
}

// A width of `characters` average characters of the widget's font, as the entries and
// the drop-down list are measured.
int text_width(const QWidget* widget, int characters) {
    return widget->fontMetrics().horizontalAdvance(QLatin1Char('0')) * characters;
}

}  // namespace

RankedWindow::RankedWindow(QWidget* owner, const std::string& token, const Environment& environment)
    : RankedWindow(owner, ranked::service_send(environment.server, token), environment) {}

RankedWindow::RankedWindow(QWidget* owner, ranked::Send send, const Environment& environment)
    : QWidget(nullptr, Qt::Window), env_(environment) {
    setAttribute(Qt::WA_DeleteOnClose);
    // Gone with the main window, as a child window would be.
    connect(owner, &QObject::destroyed, this, [this] { delete this; });
    setObjectName("ranked-window");
    controller_ = std::make_unique<ranked::RankedController>(
        ranked::worker_start(std::move(send), replies_), replies_);
    auto& c = *controller_;
    for (auto [text, value] :
         {std::pair{&c.name, &name}, std::pair{&c.opponent, &opponent}, std::pair{&c.code, &code},
          std::pair{&c.status, &status}, std::pair{&c.heading, &heading}})
        link(*text, *value);
    c.region.on_change([this](int number) {
        if (region_list_) region_list_->setCurrentIndex(region_list_->findData(number));
    });
    c.set_view({[this] { render(); },
                [this] {
                    // The taskbar button flashes, with the system's alert sound, until
                    // the window is activated or the challenge answered: the player
                    // may be in a full-screen game, where banners are held back. Where
                    // the system has no such thing, the toolkit's alert and its beep:
                    // one sound either way.
                    flashing_ = true;
                    if (!platform::request_attention(winId())) {
                        QApplication::beep();
                        QApplication::alert(this, 0);
                    }
                }});
    c.on_challenge([this](const Json& session) {
        emit challenged(QString::fromStdString(session.at("code").get<std::string>()),
                        QString::fromStdString(session.at("challenger").get<std::string>()));
    });

    build_frame();
    render();
    c.run();

    // The pump and the poll timer belong to the window: destroying it cancels them, and
    // a reply that comes later stays in the queue it shares with its worker. Replies
    // are applied when they arrive, one a pass.
    response_pump_ = new EventPump(
        replies_, env_.intervals.ranked_pump, [this] { controller_->read_response(); }, this);
    response_pump_->start();
    poll_timer_ = handler_timer(env_.intervals.ranked_poll, [this] { controller_->poll(); });
}

QTimer* RankedWindow::handler_timer(std::chrono::milliseconds interval,
                                    std::function<void()> handler) {
    // Armed again once the handler has run, so that the next call comes a whole
    // interval after this one ended.
    auto* timer = new QTimer(this);
    timer->setSingleShot(true);
    timer->setInterval(interval);
    connect(timer, &QTimer::timeout, this, [timer, handler = std::move(handler)] {
        handler();
        timer->start();
    });
    timer->start();
    return timer;
}

void RankedWindow::build_frame() {
    setWindowTitle("Korvalt Sync · Session classée");
    set_colour(this, QPalette::Window, INK);
    setAutoFillBackground(true);
    setMinimumSize(570, 360);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(18, 15, 18, 0);
    column->setSpacing(0);
    column->addWidget(label("title", "Session classée", title_font(23, true), GOLD, this), 0,
                      Qt::AlignLeft);
    column->addSpacing(6);
    status_button_ = button("status_button", ButtonStyle::Guild, "Lire l’état du duel (F6)", this);
    connect(status_button_, &QPushButton::clicked, this, &RankedWindow::read_status);
    column->addWidget(status_button_, 0, Qt::AlignLeft);
    column->addSpacing(8);
    content_ = panel("content", this);
    auto* inside = new QVBoxLayout(content_);
    inside->setContentsMargins(14, 10, 14, 10);
    inside->setSpacing(0);
    column->addWidget(content_, 1);
    column->addSpacing(10);
    status_line_ = label("status", {}, ui_font(10), TEXT, this, STATUS_WRAP);
    status.bind(status_line_);
    column->addWidget(status_line_);
    column->addSpacing(10);

    // A longer view or status grows the window rather than squeezing the table.
    fit_ = new WindowFit(this);
    connect(&status, &ObservableText::changed, this, [this] { fit_->fit(status_line_); });

    auto* read_out = new QShortcut(QKeySequence(Qt::Key_F6), this);
    read_out->setContext(Qt::WindowShortcut);
    connect(read_out, &QShortcut::activated, this, &RankedWindow::read_status);
}

std::string RankedWindow::view_key() const {
    const auto& c = *controller_;
    if (const Json& session = c.session(); !session.is_null()) {
        return "session\n" + session.at("code").dump() + "\n" +
               std::to_string(static_cast<int>(c.state())) + "\n" +
               (c.direct() ? "direct" : "code") + "\n" + session.at("challenger").dump() + "\n" +
               session.at("opponent").dump();
    }
    if (c.use_code()) return "form";
    const Json& character = c.character();
    if (character.is_null() || !character.at("available").get<bool>()) return "availability";
    return "lobby\n" + character.at("name").dump() + "\n" + character.at("region").dump() +
           (c.players().empty() ? "\nalone" : "\nplayers");
}

namespace {

// Where the focus is in a view, told by what the control is and says (its place among
// the controls that say the same), so that the same control can be found in another view.
struct FocusPlace {
    QString kind, name, caption;
    int rank = 0;
    bool operator==(const FocusPlace&) const = default;
};

FocusPlace focus_place(QWidget* widget) {
    QString caption;
    if (auto* pressed = qobject_cast<QAbstractButton*>(widget)) caption = pressed->text();
    return {QString::fromLatin1(widget->metaObject()->className()), widget->objectName(),
            caption.isEmpty() ? widget->accessibleName() : caption};
}

QWidget* find_place(QWidget* view, const FocusPlace& wanted) {
    int rank = 0;
    for (QWidget* candidate : view->findChildren<QWidget*>()) {
        FocusPlace place = focus_place(candidate);
        if (place.kind != wanted.kind || place.name != wanted.name ||
            place.caption != wanted.caption)
            continue;
        if (rank++ == wanted.rank) return candidate;
    }
    return nullptr;
}

int rank_of(QWidget* view, QWidget* widget) {
    const FocusPlace wanted = focus_place(widget);
    int rank = 0;
    for (QWidget* candidate : view->findChildren<QWidget*>()) {
        if (candidate == widget) return rank;
        const FocusPlace place = focus_place(candidate);
        if (place.kind == wanted.kind && place.name == wanted.name &&
            place.caption == wanted.caption)
            ++rank;
    }
    return 0;
}

}  // namespace

void RankedWindow::render() {
    // A challenge answered (or withdrawn) needs no more attention.
    if (flashing_ && controller_->state() != ranked::SessionState::invite) {
        flashing_ = false;
        platform::stop_attention(winId());
    }
    const std::string key = view_key();
    if (view_ && key == view_key_) {
        // The same view: only the list of players can have changed. Updated in place,
        // it keeps the selection, the scroll position and the focus.
        if (table_ != nullptr) table_->set_players(controller_->players(), own_name());
        return;
    }
    view_key_ = key;

    QWidget* focus = QApplication::focusWidget();
    const bool inside = focus != nullptr && view_ && view_->isAncestorOf(focus);
    std::optional<FocusPlace> place;
    if (inside) {
        place = focus_place(focus);
        place->rank = rank_of(view_, focus);
        status_button_->setFocus(Qt::OtherFocusReason);
    }
    // The old view may hold the button whose click is running now: it goes once the
    // click is over, and is out of sight and out of the layout until then.
    if (view_) {
        content_->layout()->removeWidget(view_);
        view_->hide();
        view_->deleteLater();
    }
    table_ = nullptr;
    view_ = new QWidget(content_);
    view_->setObjectName("view");
    auto* column = new QVBoxLayout(view_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    const auto& c = *controller_;
    if (!c.session().is_null()) {
        build_session();
    } else if (c.use_code()) {
        build_invitation_form();
    } else {
        build_lobby();
    }
    // The players table, where there is one, takes the height the window has to spare.
    if (table_ == nullptr) column->addStretch(1);
    content_->layout()->addWidget(view_);
    view_->show();
    fit_->fit(view_);
    // A control that is in the new view too keeps the focus; otherwise it waits on the
    // read-out button, where no key can start anything.
    if (place) {
        if (QWidget* same = find_place(view_, *place)) same->setFocus(Qt::OtherFocusReason);
    }
}

QLabel* RankedWindow::add_label(const QString& text) {
    auto* widget = label("line", text, font(), TEXT, view_, LABEL_WRAP);
    auto* column = static_cast<QVBoxLayout*>(view_->layout());
    column->addSpacing(4);
    column->addWidget(widget);
    column->addSpacing(1);
    return widget;
}

QLabel* RankedWindow::add_label(ObservableText& value) {
    QLabel* widget = add_label(value.get());
    value.bind(widget);
    return widget;
}

ThemedButton* RankedWindow::add_button(const QString& caption, std::function<void()> command,
                                       ButtonStyle style) {
    auto* widget = button("button", style, caption, view_);
    connect(widget, &QPushButton::clicked, view_, std::move(command));
    auto* column = static_cast<QVBoxLayout*>(view_->layout());
    column->addSpacing(5);
    column->addWidget(widget, 0, Qt::AlignLeft);
    column->addSpacing(5);
    return widget;
}

void RankedWindow::add_entry(const QString& caption, ObservableText& value) {
    add_label(caption);
    auto* entry = new QLineEdit(view_);
    entry->setObjectName("entry");
    entry->setAccessibleName(caption);
    entry->setFixedWidth(text_width(entry, 43));
    value.bind(entry);
    view_->layout()->addWidget(entry);
    view_->layout()->setAlignment(entry, Qt::AlignLeft);
}

void RankedWindow::add_region_list() {
    // Each item keeps its region's number, which is what the forms send.
    auto* list = new QComboBox(view_);
    list->setObjectName("region");
    list->setEditable(false);
    int number = 0;
    for (const auto name : ranked::REGIONS) list->addItem(qt(std::string(name)), ++number);
    list->setFixedWidth(text_width(list, 23));
    auto& chosen = controller_->region;
    list->setCurrentIndex(list->findData(chosen.get()));
    connect(list, &QComboBox::currentIndexChanged, this, [list, &chosen](int index) {
        chosen.set(index < 0 ? 0 : list->itemData(index).toInt());
    });
    region_list_ = list;
    view_->layout()->addWidget(list);
    view_->layout()->setAlignment(list, Qt::AlignLeft);
}

void RankedWindow::build_lobby() {
    auto& c = *controller_;
    const Json& character = c.character();
    if (character.is_null() || !character.at("available").get<bool>()) {
        add_label("Copie le nom de ton personnage dans WoW avec /kv name.");
        add_entry("Ton personnage", name);
        add_label("Région (affichée dans WoW)");
        add_region_list();
        add_button(
            "Me rendre disponible", [&c] { c.mark_available(); }, ButtonStyle::Gold);
        add_label(
            "Ton personnage sera visible pendant 30 min. Tu pourras accepter ou refuser chaque "
            "défi.");
    } else {
        add_label(qt("Disponible · " + display_name(character.at("name").get<std::string>()) +
                     " · " + ranked::region_name(character.at("region"))));
        add_label("Garde cette fenêtre ouverte ou réduite pour recevoir les défis.");
        if (!c.players().empty()) {
            auto* frame = new QFrame(view_);
            frame->setObjectName("players_frame");
            auto* row = new QHBoxLayout(frame);
            row->setContentsMargins(0, 0, 0, 0);
            table_ = new PlayersTable(c.players(), own_name(), frame);
            connect(table_, &PlayersTable::challenge, this,
                    [&c](const std::string& key) { c.challenge(key); });
            row->addWidget(table_);
            auto* column = static_cast<QVBoxLayout*>(view_->layout());
            column->addSpacing(5);
            column->addWidget(frame, 1);
            column->addSpacing(5);
        } else {
            add_label("Aucun autre joueur disponible dans cette région pour le moment.");
        }
        add_button("Me retirer de la liste", [&c] { c.away(); });
    }
    add_button("Invitation avec code", [&c] { c.toggle_code(); });
}

void RankedWindow::build_invitation_form() {
    auto& c = *controller_;
    add_label("Cible ton adversaire dans WoW et tape /kv name pour copier les noms.");
    add_entry("Ton personnage", name);
    add_entry("Personnage adverse", opponent);
    add_label("Région (affichée dans WoW)");
    add_region_list();
    add_button(
        "Créer une invitation", [&c] { c.create(); }, ButtonStyle::Gold);
    add_entry("Un adversaire t’a envoyé un code ?", code);
    add_button("Voir l’invitation", [&c] { c.preview(); });
    add_button("Retour aux joueurs disponibles", [&c] { c.toggle_code(); });
}

void RankedWindow::build_session() {
    auto& c = *controller_;
    const Json& session = c.session();
    add_label(qt(display_name(session.at("challenger").get<std::string>()) + "  contre  " +
                 display_name(session.at("opponent").get<std::string>())));
    add_label(heading);
    const ranked::SessionState state = c.state();
    if (state == ranked::SessionState::waiting) {
        if (c.direct()) {
            add_label("Défi envoyé dans Korvalt Sync. Attends que ton adversaire accepte.");
        } else {
            add_label("Envoie ce code à ton adversaire. Attends son accord avant de jouer.");
            add_label(qt(display_text(session.at("code").get<std::string>(), NAME_LIMIT)))
                ->setObjectName("code");
            add_button(
                "Copier le code", [this] { copy_code(); }, ButtonStyle::Gold);
        }
        add_button("Annuler l’invitation", [&c] { c.close_session(); });
    } else if (state == ranked::SessionState::invite) {
        add_label("En acceptant, vous jouez en classé avec ces personnages pendant 90 minutes.");
        add_button(
            "Accepter la session",
            [&c, shown = session.at("code").get<std::string>()] { c.accept(shown); },
            ButtonStyle::Gold);
        if (c.direct()) {
            add_button("Refuser le défi", [&c] { c.close_session(); });
        } else {
            add_button("Retour", [&c] { c.back(); });
        }
    } else {
        add_label(
            "Vous pouvez lancer vos duels normalement dans WoW. Les deux résultats seront "
            "envoyés à la déconnexion.");
        add_label("30 min entre deux duels comptabilisés. Maximum trois par 24 h entre vous.");
        add_button("Terminer la session", [&c] { c.close_session(); });
    }
}

std::string RankedWindow::own_name() const {
    const Json& character = controller_->character();
    return character.is_null() ? std::string() : character.at("name").get<std::string>();
}

void RankedWindow::copy_code() {
    const auto code = controller_->code_to_copy();
    if (!code) return;
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(qt(*code));
    controller_->code_copied();
}

void RankedWindow::read_status() {
    env_.dialogs->information(this, QStringLiteral("État du duel"), qt(controller_->read_out()));
}

}  // namespace korvalt::desktop
