#include "windows_app/qt/tray.hpp"

#include <QApplication>
#include <utility>

namespace korvalt::desktop {
namespace {

// Drawn for the sizes notification areas ask for (scripts/draw_assets); the toolkit
// picks the nearest and never scales a 320-pixel shield down to 16.
QIcon tray_icon(const char* state) {
    QIcon icon;
    for (int size : {16, 20, 24, 32, 40, 48, 64})
        icon.addFile(QStringLiteral(":/tray/%1-%2.png").arg(state).arg(size), QSize(size, size));
    return icon;
}

QString qt(const std::string& text) {
    return QString::fromStdString(text);
}

}  // namespace

WindowState window_state(const QWidget* window) {
    if (window == nullptr || !window->isVisible()) return WindowState::hidden;
    if (window->isMinimized()) return WindowState::minimised;
    // The window itself, not its family: the toolkit counts the ranked window as
    // active while the main window is, the one being its transient parent.
    if (QApplication::activeWindow() != window->window()) return WindowState::inactive;
    return WindowState::active;
}

Tray::Tray(QWidget* root, const MainWindow& window, const ObservableText& status, SyncControl& sync,
           std::function<void()> show, std::function<void()> leave_background, bool available)
    : root_(root),
      window_(window),
      show_(std::move(show)),
      available_(available),
      icon_(new QSystemTrayIcon(this)),
      menu_(std::make_unique<QMenu>()),
      icons_{{SyncState::idle, tray_icon("idle")},
             {SyncState::syncing, tray_icon("syncing")},
             {SyncState::failing, tray_icon("failed")}} {
    icon_->setObjectName("korvalt-tray");
    menu_->setObjectName("korvalt-tray-menu");
    // Each item is its button: the same text, enabled as it is, and a click on it, after
    // the end of background mode (connected first, so it runs first): « Suspendre »
    // must not end a program started at logon, nor the end of the synchronisation a
    // ranked window opened from here.
    show_action_ = menu_->addAction(QStringLiteral("Afficher Korvalt Sync"));
    connect(show_action_, &QAction::triggered, this, [this] { show_(); });
    auto mirror = [this, leave = std::move(leave_background)](ThemedButton* button) {
        QAction* action = menu_->addAction(button->text());
        connect(action, &QAction::triggered, this, [leave] {
            if (leave) leave();
        });
        connect(action, &QAction::triggered, button, [button = QPointer<ThemedButton>(button)] {
            if (button) button->click();
        });
        return action;
    };
    connect_action_ = mirror(window_.connect);
    ranked_action_ = mirror(window_.ranked);
    quit_action_ = mirror(window_.quit_button);
    connect(menu_.get(), &QMenu::aboutToShow, this, &Tray::refresh_menu);
    refresh_menu();
    icon_->setContextMenu(menu_.get());

    connect(icon_, &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason why) {
                if (why == QSystemTrayIcon::Trigger || why == QSystemTrayIcon::DoubleClick) show_();
            });
    connect(icon_, &QSystemTrayIcon::messageClicked, this, &Tray::notice_clicked);

    const auto tooltip = [this, &status] {
        icon_->setToolTip(qt(tray_tooltip(status.get().toStdString())));
    };
    tooltip();
    connect(&status, &ObservableText::changed, this, tooltip);
    state_ = sync.state();
    show_state();
    connect(&sync, &SyncControl::state_changed, this, [this, &sync] {
        state_ = sync.state();
        show_state();
        refresh_menu();
    });
}

Tray::~Tray() {
    // The menu outlives the icon's use of it only by the order of destruction: take it
    // back first.
    icon_->setContextMenu(nullptr);
}

void Tray::show_icon() {
    if (!available_ || shown_) return;
    shown_ = true;
    icon_->show();
}

void Tray::hide_icon() {
    shown_ = false;
    icon_->hide();
}

void Tray::show_state() {
    icon_->setIcon(icons_.at(state_));
}

void Tray::refresh_menu() {
    for (auto [action, button] :
         {std::pair{connect_action_, window_.connect}, std::pair{ranked_action_, window_.ranked},
          std::pair{quit_action_, window_.quit_button}}) {
        if (action->text() != button->text()) action->setText(button->text());
        action->setEnabled(button->isEnabled());
    }
}

void Tray::notify(NoticeText text, QSystemTrayIcon::MessageIcon kind, QObject* about,
                  std::function<void()> forward) {
    // A later notice about the same window takes the place of the earlier one.
    std::erase_if(targets_, [about](const Target& target) { return target.about == about; });
    targets_.push_back({about, std::move(forward)});
    icon_->showMessage(qt(text.title), qt(text.body), kind);
    emit notice_shown(qt(text.title), qt(text.body));
}

void Tray::notice_clicked() {
    const std::vector<Target> targets = std::exchange(targets_, {});
    for (const Target& target : targets) {
        if (target.forward) target.forward();
    }
}

void Tray::challenge(QWidget* ranked, const QString& code, const QString& challenger,
                     std::function<void()> forward) {
    if (!shown_) return;
    if (!rules_.admit(Notice::challenge, code.toStdString(), window_state(ranked))) return;
    notify(challenge_notice(challenger.toStdString()), QSystemTrayIcon::Information, ranked,
           std::move(forward));
}

void Tray::update_found(const QString& version) {
    if (!shown_) return;
    if (!rules_.admit(Notice::update, version.toStdString(), window_state(root_))) return;
    notify(update_notice(version.toStdString()), QSystemTrayIcon::Information, nullptr, show_);
}

void Tray::sync_stopped(const QString& status) {
    if (!shown_) return;
    // Each end of a worker is an event of its own.
    if (!rules_.admit(Notice::sync_stopped, std::to_string(++stops_), window_state(root_))) return;
    notify(sync_stopped_notice(status.toStdString()), QSystemTrayIcon::Warning, nullptr, show_);
}

void Tray::hidden_by_close() {
    if (!shown_) return;
    if (!rules_.admit(Notice::still_running, {}, window_state(root_))) return;
    notify(still_running_notice(), QSystemTrayIcon::Information, nullptr, show_);
}

}  // namespace korvalt::desktop
