#include "windows_app/qt/tray.hpp"

#include <QApplication>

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

Tray::Tray(const Commands& commands, bool available, const QString& notice_bus)
    : available_(available),
      icon_(new QSystemTrayIcon(this)),
      menu_(std::make_unique<QMenu>()),
      icons_{{SyncState::idle, tray_icon("idle")},
             {SyncState::syncing, tray_icon("syncing")},
             {SyncState::failing, tray_icon("failed")}},
      centre_(desktop_notification_centre(*icon_, notice_bus)) {
    icon_->setObjectName("korvalt-tray");
    menu_->setObjectName("korvalt-tray-menu");
    // Each item is the command its button runs: the same text and enabled state.
    menu_->addActions(
        {commands.show, commands.connect, commands.ranked, commands.report, commands.quit});
    icon_->setContextMenu(menu_.get());

    connect(icon_, &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason why) {
                if (why == QSystemTrayIcon::Trigger || why == QSystemTrayIcon::DoubleClick)
                    emit show_requested();
            });
    connect(centre_.get(), &NotificationCentre::clicked, this, &Tray::notice_clicked);
    connect(centre_.get(), &NotificationCentre::closed, this,
            [this](std::uint32_t id) { targets_.closed(id); });
    show_status({});
    icon_->setIcon(icons_.at(state_));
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

void Tray::show_state(SyncState state) {
    if (state == state_) return;
    state_ = state;
    icon_->setIcon(icons_.at(state_));
}

void Tray::show_status(const QString& status) {
    icon_->setToolTip(qt(tray_tooltip(status.toStdString())));
}

void Tray::notify(NoticeText text, NotificationCentre::Kind kind, NoticeTarget about) {
    // The centre belongs to this object: it never calls back once this object is gone.
    centre_->show(qt(text.title), qt(text.body), kind,
                  [this, about](std::optional<std::uint32_t> id) { targets_.shown(id, about); });
    emit notice_shown(qt(text.title), qt(text.body));
}

void Tray::notice_clicked(std::optional<std::uint32_t> id) {
    for (const NoticeTarget target : targets_.clicked(id)) {
        switch (target) {
            case NoticeTarget::main_window:
                emit show_requested();
                break;
            case NoticeTarget::ranked_window:
                emit ranked_requested();
                break;
            case NoticeTarget::report:
                emit report_requested();
                break;
        }
    }
}

void Tray::challenge(WindowState ranked, const QString& code, const QString& challenger) {
    if (!shown_) return;
    if (!rules_.admit(Notice::challenge, code.toStdString(), ranked)) return;
    notify(challenge_notice(challenger.toStdString()), NotificationCentre::Kind::information,
           NoticeTarget::ranked_window);
}

void Tray::update_found(WindowState main, const QString& version) {
    if (!shown_) return;
    if (!rules_.admit(Notice::update, version.toStdString(), main)) return;
    notify(update_notice(version.toStdString()), NotificationCentre::Kind::information,
           NoticeTarget::main_window);
}

void Tray::sync_stopped(WindowState main, const QString& status) {
    if (!shown_) return;
    // Each end of a worker is an event of its own.
    if (!rules_.admit(Notice::sync_stopped, std::to_string(++stops_), main)) return;
    notify(sync_stopped_notice(status.toStdString()), NotificationCentre::Kind::warning,
           NoticeTarget::main_window);
}

void Tray::hidden_by_close(WindowState main) {
    if (!shown_) return;
    if (!rules_.admit(Notice::still_running, {}, main)) return;
    notify(still_running_notice(), NotificationCentre::Kind::information,
           NoticeTarget::main_window);
}

bool Tray::crashed(WindowState main) {
    if (!shown_) return false;
    if (!rules_.admit(Notice::crashed, {}, main)) return false;
    notify(crashed_notice(), NotificationCentre::Kind::warning, NoticeTarget::report);
    return true;
}

}  // namespace korvalt::desktop
