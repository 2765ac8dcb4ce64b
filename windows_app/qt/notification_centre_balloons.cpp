#include "windows_app/qt/notification_centre.hpp"

namespace korvalt::desktop {
namespace {

// Windows' balloons (Shell_NotifyIcon), or the toolkit's own where an XEmbed tray has
// none: the click says nothing of which notice it was, and Windows 10 and 11 keep the
// older ones in their notification centre.
class BalloonCentre final : public NotificationCentre {
  public:
    explicit BalloonCentre(QSystemTrayIcon& icon) : icon_(icon) {
        connect(&icon_, &QSystemTrayIcon::messageClicked, this,
                [this] { emit clicked(std::nullopt); });
    }

    void show(const QString& title, const QString& body, Kind kind, Delivered delivered) override {
        icon_.showMessage(
            title, body,
            kind == Kind::warning ? QSystemTrayIcon::Warning : QSystemTrayIcon::Information);
        delivered(std::nullopt);
    }

  private:
    QSystemTrayIcon& icon_;
};

}  // namespace

std::unique_ptr<NotificationCentre> balloon_centre(QSystemTrayIcon& icon) {
    return std::make_unique<BalloonCentre>(icon);
}

}  // namespace korvalt::desktop
