#include "windows_app/qt/notification_centre.hpp"

namespace korvalt::desktop {

// Windows' balloons never say which one was clicked, and the toasts that do need
// WinRT's activation, which this program does not use: the balloons are the one way.
std::unique_ptr<NotificationCentre> desktop_notification_centre(QSystemTrayIcon& icon,
                                                                const QString&) {
    return balloon_centre(icon);
}

}  // namespace korvalt::desktop
