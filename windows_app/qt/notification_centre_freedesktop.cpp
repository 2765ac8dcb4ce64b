#include <QDBusConnection>
#include <QDBusMessage>
#include <QStringList>
#include <QVariantMap>

#include "windows_app/qt/notification_centre.hpp"

namespace korvalt::desktop {
namespace {

const QString SERVICE = QStringLiteral("org.freedesktop.Notifications");
const QString PATH = QStringLiteral("/org/freedesktop/Notifications");
const QString INTERFACE = QStringLiteral("org.freedesktop.Notifications");
// The desktop entry and icon that the Linux package installs.
const QString DESKTOP_ENTRY = QStringLiteral("org.korvalt.KorvaltSync");
// A call waits on the user-interface thread: long enough for the bus to start a
// service that is not running yet, short enough that a service that hangs does not
// freeze the windows for long.
constexpr int CALL_TIMEOUT_MS = 5000;

// What a service that reads markup in the body shows as text.
QString escape_markup(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        if (c == u'&') {
            out += QStringLiteral("&amp;");
        } else if (c == u'<') {
            out += QStringLiteral("&lt;");
        } else if (c == u'>') {
            out += QStringLiteral("&gt;");
        } else {
            out += c;
        }
    }
    return out;
}

// The desktop's notification service: each notice gets an id, and the service says
// which one the player clicked ("default" action) and which one went. It is asked at
// the first notice, once, whether it offers actions; until it does not, or when a
// notice cannot be handed to it, the icon's balloons take the notice.
class FreedesktopCentre final : public NotificationCentre {
    Q_OBJECT
  public:
    FreedesktopCentre(QSystemTrayIcon& icon, const QString& bus)
        : balloons_(balloon_centre(icon)), bus_(bus) {
        connect(balloons_.get(), &NotificationCentre::clicked, this, &NotificationCentre::clicked);
    }

    ~FreedesktopCentre() override {
        if (!bus_.isEmpty() && asked_) QDBusConnection::disconnectFromBus(connection_name());
    }

    std::optional<std::uint32_t> show(const QString& title, const QString& body,
                                      Kind kind) override {
        if (!asked_) {
            asked_ = true;
            usable_ = open();
        }
        if (usable_) {
            if (const auto id = notify(title, body, kind)) return id;
        }
        return balloons_->show(title, body, kind);
    }

  private slots:
    void action_invoked(uint id, const QString& action) {
        if (action == QStringLiteral("default")) emit clicked(id);
    }
    void notification_closed(uint id, uint) { emit closed(id); }

  private:
    QString connection_name() const { return QStringLiteral("korvalt-notices ") + bus_; }

    QDBusConnection connection() const {
        if (bus_.isEmpty()) return QDBusConnection::sessionBus();
        return QDBusConnection(connection_name());
    }

    // Whether the service is there and offers actions; it then tells this object of
    // clicks and closed notices.
    bool open() {
        if (!bus_.isEmpty()) QDBusConnection::connectToBus(bus_, connection_name());
        QDBusConnection bus = connection();
        if (!bus.isConnected()) return false;
        const QDBusMessage reply =
            bus.call(QDBusMessage::createMethodCall(SERVICE, PATH, INTERFACE,
                                                    QStringLiteral("GetCapabilities")),
                     QDBus::Block, CALL_TIMEOUT_MS);
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return false;
        const QStringList capabilities = reply.arguments().constFirst().toStringList();
        if (!capabilities.contains(QStringLiteral("actions"))) return false;
        markup_ = capabilities.contains(QStringLiteral("body-markup"));
        return bus.connect(SERVICE, PATH, INTERFACE, QStringLiteral("ActionInvoked"), this,
                           SLOT(action_invoked(uint, QString))) &&
               bus.connect(SERVICE, PATH, INTERFACE, QStringLiteral("NotificationClosed"), this,
                           SLOT(notification_closed(uint, uint)));
    }

    std::optional<std::uint32_t> notify(const QString& title, const QString& body, Kind kind) {
        QDBusMessage call =
            QDBusMessage::createMethodCall(SERVICE, PATH, INTERFACE, QStringLiteral("Notify"));
        // A stopped synchronisation stays until the player has seen it: from then on
        // the saves are no longer sent.
        const uchar urgency = kind == Kind::warning ? 2 : 1;
        const QVariantMap hints{{QStringLiteral("urgency"), QVariant::fromValue(urgency)},
                                {QStringLiteral("desktop-entry"), DESKTOP_ENTRY}};
        call << QStringLiteral("Korvalt Sync") << uint(0) << DESKTOP_ENTRY << title
             << (markup_ ? escape_markup(body) : body)
             << QStringList{QStringLiteral("default"), QStringLiteral("Afficher")} << hints << -1;
        const QDBusMessage reply = connection().call(call, QDBus::Block, CALL_TIMEOUT_MS);
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
            return std::nullopt;
        return reply.arguments().constFirst().toUInt();
    }

    std::unique_ptr<NotificationCentre> balloons_;
    QString bus_;
    bool asked_ = false;
    bool usable_ = false;
    bool markup_ = false;  // the service reads markup in a notice's body
};

}  // namespace

std::unique_ptr<NotificationCentre> desktop_notification_centre(QSystemTrayIcon& icon,
                                                                const QString& bus) {
    return std::make_unique<FreedesktopCentre>(icon, bus);
}

}  // namespace korvalt::desktop

#include "notification_centre_freedesktop.moc"
