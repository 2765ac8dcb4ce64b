#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QStringList>
#include <QVariantMap>
#include <set>
#include <utility>
#include <vector>

#include "journal/journal.hpp"
#include "windows_app/qt/notification_centre.hpp"

namespace korvalt::desktop {
namespace {

const QString SERVICE = QStringLiteral("org.freedesktop.Notifications");
const QString PATH = QStringLiteral("/org/freedesktop/Notifications");
const QString INTERFACE = QStringLiteral("org.freedesktop.Notifications");
// The desktop entry and icon that the Linux package installs.
const QString DESKTOP_ENTRY = QStringLiteral("org.korvalt.KorvaltSync");
// How long an answer may take: long enough for the bus to start a service that is not
// running yet; after it, the notices go to the balloons.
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
// the first notice, once, whether it offers actions; notices wait for its answer.
// Where it does not offer them, or when a notice cannot be handed to it, the icon's
// balloons take the notice. Every call is answered later, on the user-interface thread:
// a service that is slow to start or hangs never freezes the windows.
class FreedesktopCentre final : public NotificationCentre {
    Q_OBJECT
  public:
    FreedesktopCentre(QSystemTrayIcon& icon, const QString& bus)
        : balloons_(balloon_centre(icon)), bus_(bus) {
        connect(balloons_.get(), &NotificationCentre::clicked, this, &NotificationCentre::clicked);
    }

    ~FreedesktopCentre() override {
        if (!bus_.isEmpty() && service_ != Service::unknown)
            QDBusConnection::disconnectFromBus(connection_name());
    }

    void show(const QString& title, const QString& body, Kind kind, Delivered delivered) override {
        switch (service_) {
            case Service::unknown:
                waiting_.push_back({title, body, kind, std::move(delivered)});
                ask();
                return;
            case Service::asking:
                waiting_.push_back({title, body, kind, std::move(delivered)});
                return;
            case Service::usable:
                notify(title, body, kind, std::move(delivered));
                return;
            case Service::unusable:
                balloons_->show(title, body, kind, std::move(delivered));
                return;
        }
    }

  private slots:
    // The service tells every program on the bus of every notice: only this program's
    // count. The toolkit may hand over a click before the answer that gave the notice
    // its id, though the service sent them the other way round: while answers are
    // awaited, a click or a close of an id not yet known waits for them.
    void action_invoked(uint id, const QString& action) {
        if (action != QStringLiteral("default")) return;
        if (ours_.contains(id)) {
            emit clicked(id);
        } else if (awaited_ > 0) {
            early_.push_back({id, true});
        }
    }
    void notification_closed(uint id, uint) {
        if (ours_.erase(id) > 0) {
            emit closed(id);
        } else if (awaited_ > 0) {
            early_.push_back({id, false});
        }
    }

  private:
    enum class Service { unknown, asking, usable, unusable };
    struct Waiting {
        QString title;
        QString body;
        Kind kind;
        Delivered delivered;
    };

    QString connection_name() const { return QStringLiteral("korvalt-notices ") + bus_; }

    QDBusConnection connection() const {
        if (bus_.isEmpty()) return QDBusConnection::sessionBus();
        return QDBusConnection(connection_name());
    }

    // Whether the service is there and offers actions; it then tells this object of
    // clicks and closed notices.
    void ask() {
        service_ = Service::asking;
        if (!bus_.isEmpty()) QDBusConnection::connectToBus(bus_, connection_name());
        if (!connection().isConnected()) {
            answered(false, "pas de bus de session");
            return;
        }
        auto* watcher = new QDBusPendingCallWatcher(
            connection().asyncCall(QDBusMessage::createMethodCall(
                                       SERVICE, PATH, INTERFACE, QStringLiteral("GetCapabilities")),
                                   CALL_TIMEOUT_MS),
            this);
        connect(watcher, &QDBusPendingCallWatcher::finished, this,
                [this](QDBusPendingCallWatcher* call) {
                    call->deleteLater();
                    const QDBusPendingReply<QStringList> reply = *call;
                    if (reply.isError()) {
                        answered(false, "pas de réponse à GetCapabilities");
                        return;
                    }
                    if (!reply.value().contains(QStringLiteral("actions"))) {
                        answered(false, "pas d’actions");
                        return;
                    }
                    markup_ = reply.value().contains(QStringLiteral("body-markup"));
                    QDBusConnection bus = connection();
                    answered(bus.connect(SERVICE, PATH, INTERFACE, QStringLiteral("ActionInvoked"),
                                         this, SLOT(action_invoked(uint, QString))) &&
                                 bus.connect(SERVICE, PATH, INTERFACE,
                                             QStringLiteral("NotificationClosed"), this,
                                             SLOT(notification_closed(uint, uint))),
                             "abonnement aux clics refusé");
                });
    }

    // The notices that waited for the answer go where it says, in their order.
    void answered(bool usable, const char* why = "") {
        service_ = usable ? Service::usable : Service::unusable;
        if (!usable)
            journal::info("notifications",
                          "service de notifications du bureau inutilisable ({}) : "
                          "les notifications passent par l’icône",
                          why);
        for (Waiting& notice : std::exchange(waiting_, {}))
            show(notice.title, notice.body, notice.kind, std::move(notice.delivered));
    }

    // What came about the notice `id` before its id was known, in its order.
    void replay(uint id) {
        std::vector<std::pair<uint, bool>> events;
        std::erase_if(early_, [&](const std::pair<uint, bool>& event) {
            if (event.first != id) return false;
            events.push_back(event);
            return true;
        });
        for (const auto& [_, click] : events) {
            if (click) {
                action_invoked(id, QStringLiteral("default"));
            } else {
                notification_closed(id, 0);
            }
        }
    }

    void notify(const QString& title, const QString& body, Kind kind, Delivered delivered) {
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
        auto* watcher =
            new QDBusPendingCallWatcher(connection().asyncCall(call, CALL_TIMEOUT_MS), this);
        ++awaited_;
        connect(watcher, &QDBusPendingCallWatcher::finished, this,
                [this, title, body, kind,
                 delivered = std::move(delivered)](QDBusPendingCallWatcher* call) mutable {
                    call->deleteLater();
                    const QDBusPendingReply<uint> reply = *call;
                    if (reply.isError()) {
                        journal::warning("notifications",
                                         "Notify refusé ({}) : notification par l’icône",
                                         reply.error().message().toStdString());
                        balloons_->show(title, body, kind, std::move(delivered));
                    } else {
                        const uint id = reply.value();
                        ours_.insert(id);
                        delivered(id);
                        replay(id);
                    }
                    // With no answer awaited, what waited was about other programs'.
                    if (--awaited_ == 0) early_.clear();
                });
    }

    std::unique_ptr<NotificationCentre> balloons_;
    QString bus_;
    Service service_ = Service::unknown;
    std::vector<Waiting> waiting_;  // shown while the service was being asked
    std::set<uint> ours_;           // this program's notices, until they are closed
    int awaited_ = 0;               // notices handed over, their ids not yet known
    // Clicks (true) and closes (false) of ids not known when they came, in their order.
    std::vector<std::pair<uint, bool>> early_;
    bool markup_ = false;  // the service reads markup in a notice's body
};

}  // namespace

std::unique_ptr<NotificationCentre> desktop_notification_centre(QSystemTrayIcon& icon,
                                                                const QString& bus) {
    return std::make_unique<FreedesktopCentre>(icon, bus);
}

}  // namespace korvalt::desktop

#include "notification_centre_freedesktop.moc"
