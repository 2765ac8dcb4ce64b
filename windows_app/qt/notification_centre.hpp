// Where the notification area's notices go. Each desktop has its own way, and only
// some say which notice the player clicked:
//  - the icon's balloons (QSystemTrayIcon, all systems: Windows' notification area,
//    an XEmbed tray): one click signal for every notice, so a notice has no id;
//  - on Linux, the desktop's notification service on the session bus
//    (org.freedesktop.Notifications), where the service offers actions: each notice
//    has the id the service gave it, and a click says which. Without a bus, without
//    the service or without actions, notices go to the balloons.
// The texts given are plain text, already cut to their limits (notices.hpp).
#pragma once

#include <QObject>
#include <QString>
#include <QSystemTrayIcon>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace korvalt::desktop {

class NotificationCentre : public QObject {
    Q_OBJECT
  public:
    enum class Kind { information, warning };

    // Where a notice went: its id when the desktop will say that this notice was clicked
    // or closed, absent when it will not.
    using Delivered = std::function<void(std::optional<std::uint32_t>)>;

    // Shows a notice. `delivered` is called once, on this thread, when the notice has
    // been handed over: at once for the balloons, when the desktop has answered for its
    // service (never by waiting on the user-interface thread), and never after this
    // object is gone.
    virtual void show(const QString& title, const QString& body, Kind kind,
                      Delivered delivered) = 0;

  signals:
    // The player clicked the notice `id`; absent: some notice, the desktop does not say
    // which.
    void clicked(std::optional<std::uint32_t> id);
    // The notice `id` is gone from the desktop (dismissed, expired, taken back).
    void closed(std::uint32_t id);
};

// The icon's balloons alone.
std::unique_ptr<NotificationCentre> balloon_centre(QSystemTrayIcon& icon);

// The desktop's own: on Linux, its notification service, reached on the D-Bus bus at
// `bus` (empty: the session bus) and asked at the first notice whether it will do;
// the icon's balloons elsewhere and where the service will not do.
std::unique_ptr<NotificationCentre> desktop_notification_centre(QSystemTrayIcon& icon,
                                                                const QString& bus);

}  // namespace korvalt::desktop
