#include "tests/support/notification_stand_in.hpp"

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QObject>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>

namespace korvalt::test {
namespace {

// Serves as both the bus name and the interface of the signals, which are the same string for this
// service.
const QString NAME = QStringLiteral("org.freedesktop.Notifications");
const QString PATH = QStringLiteral("/org/freedesktop/Notifications");

}  // namespace

PrivateBus::PrivateBus() {
    const auto socket = dir_ / "bus";
    // No <servicedir>: nothing is started on demand, so the only notification service
    // is the one a test registers.
    write_file(
        dir_ / "bus.conf",
        "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN\"\n"
        " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
        "<busconfig>\n"
        "  <type>session</type>\n"
        "  <listen>unix:path=" +
            socket.string() +
            "</listen>\n"
            "  <auth>EXTERNAL</auth>\n"
            "  <policy context=\"default\">\n"
            "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
            "    <allow eavesdrop=\"true\"/>\n"
            "    <allow own=\"*\"/>\n"
            "  </policy>\n"
            "</busconfig>\n");
    // With --nofork the daemon stays the very process that Child started, so Child can kill it;
    // --print-address=1 sends the address to standard output, where Child collects it.
    daemon_ = std::make_unique<Child>(
        std::vector<std::string>{"dbus-daemon", "--config-file=" + (dir_ / "bus.conf").string(),
                                 "--nofork", "--print-address=1"});
    // It prints its address once it listens.
    if (!daemon_->wait_for_output("unix:path=", std::chrono::seconds(20)))
        throw std::runtime_error("dbus-daemon did not start: " + daemon_->finish().err);
    // Built from the socket's path rather than taken from the output, where the daemon adds its
    // own identifier after the path.
    address_ = QStringLiteral("unix:path=") + QString::fromStdString(socket.string());
}

// The daemon ends with daemon_, whose destructor kills a child that still runs.
PrivateBus::~PrivateBus() = default;

// The service's object, answering on the stand-in's thread.
class NotificationService : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

  public:
    explicit NotificationService(QStringList capabilities)
        : capabilities_(std::move(capabilities)) {}

    // Called from the test's thread while Notify() may be adding on the service's, hence a copy
    // made under the lock.
    std::vector<ReceivedNotice> notices() const {
        std::lock_guard lock(mutex_);
        return notices_;
    }

  public slots:
    uint Notify(const QString& app_name, uint replaces_id, const QString& app_icon,
                const QString& summary, const QString& body, const QStringList& actions,
                const QVariantMap& hints, int expire_timeout) {
        // Held from the choice of the id to the end of the recording, so ids cannot repeat and no
        // reader sees a notice whose answer has not been sent.
        std::lock_guard lock(mutex_);
        // Ids as a desktop gives them: never 0, each new (and unlike positions).
        const uint id = uint(notices_.size()) + 41;
        // The answer leaves before the notice is on record, as a desktop shows a notice
        // after answering: a click or a close that a test sends once it sees the notice
        // then comes after the answer.
        setDelayedReply(true);
        connection().send(message().createReply(QVariant::fromValue(id)));
        notices_.push_back(
            {id, app_name, replaces_id, app_icon, summary, body, actions, hints, expire_timeout});
        // Not sent to the caller: the delayed reply above has already answered, and QtDBus then
        // ignores the returned value.
        return id;
    }
    // Accepts the request and does nothing: the notice stays on record and no closing signal
    // follows unless the test calls close().
    void CloseNotification(uint) {}
    // A desktop that is slow to answer: held, the question waits on this thread.
    QStringList GetCapabilities() {
        std::unique_lock lock(gate_mutex_);
        // Set before the wait, so a test can learn through asked() that the question has arrived
        // while its answer is still held.
        asked_ = true;
        // Waiting gives up gate_mutex_, so hold() and asked() still get in. The thread itself is
        // blocked, so a Notify() that arrives meanwhile is handled only after the release.
        gate_.wait(lock, [this] { return !held_; });
        return capabilities_;
    }
    // QtDBus turns the reference parameters into further output values, so the caller receives
    // four strings: the returned name, then vendor, version and spec_version.
    QString GetServerInformation(QString& vendor, QString& version, QString& spec_version) const {
        vendor = QStringLiteral("Korvalt tests");
        version = QStringLiteral("1");
        spec_version = QStringLiteral("1.2");
        return QStringLiteral("notification stand-in");
    }

    void hold(bool held) {
        {
            std::lock_guard lock(gate_mutex_);
            held_ = held;
        }
        // Notified after the lock is released, so the woken thread can take the mutex at once.
        gate_.notify_all();
    }
    bool asked() const {
        std::lock_guard lock(gate_mutex_);
        return asked_;
    }

  private:
    // Never changes after construction, so it can be read without a lock.
    const QStringList capabilities_;
    mutable std::mutex gate_mutex_;
    std::condition_variable gate_;
    bool held_ = false;
    bool asked_ = false;
    mutable std::mutex mutex_;
    std::vector<ReceivedNotice> notices_;
};

NotificationStandIn::NotificationStandIn(const QString& address, const QStringList& capabilities)
    : connection_(QStringLiteral("notification stand-in ") + address),
      service_(new NotificationService(capabilities)) {
    // Moved before the thread starts and before anything is registered, so bus calls run on
    // thread_ from the first one. That way a held answer blocks that thread and not the test's.
    service_->moveToThread(&thread_);
    // The object belongs to thread_, so it is deleted there as the thread finishes, and service_
    // must not be used after the wait in the destructor.
    QObject::connect(&thread_, &QThread::finished, service_, &QObject::deleteLater);
    thread_.start();
    QDBusConnection bus = QDBusConnection::connectToBus(address, connection_);
    // The object is registered before the name, so a client that sees the name taken finds the
    // object answering. Only slots are exported: hold(), asked() and notices() cannot be called
    // over the bus.
    if (!bus.isConnected() ||
        !bus.registerObject(PATH, service_, QDBusConnection::ExportAllSlots) ||
        !bus.registerService(NAME))
        throw std::runtime_error("the notification stand-in could not register: " +
                                 bus.lastError().message().toStdString());
}

NotificationStandIn::~NotificationStandIn() {
    // Must come first: a GetCapabilities() still held would keep the thread from its event loop,
    // quit() would have no effect and wait() would never return.
    service_->hold(false);
    QDBusConnection::disconnectFromBus(connection_);
    thread_.quit();
    thread_.wait();
}

std::vector<ReceivedNotice> NotificationStandIn::notices() const {
    return service_->notices();
}

void NotificationStandIn::hold_answers() {
    service_->hold(true);
}

void NotificationStandIn::release_answers() {
    service_->hold(false);
}

bool NotificationStandIn::asked() const {
    return service_->asked();
}

void NotificationStandIn::invoke(unsigned id, const QString& action) {
    QDBusMessage signal = QDBusMessage::createSignal(PATH, NAME, QStringLiteral("ActionInvoked"));
    // The C++ types decide the signature on the wire, here an unsigned integer and a string, which
    // a receiver's slot has to match.
    signal << uint(id) << action;
    QDBusConnection(connection_).send(signal);
}

void NotificationStandIn::close(unsigned id, unsigned reason) {
    QDBusMessage signal =
        QDBusMessage::createSignal(PATH, NAME, QStringLiteral("NotificationClosed"));
    // Both values go out as unsigned integers. The recorded notice is left as it is, so notices()
    // still lists it after the close.
    signal << uint(id) << uint(reason);
    QDBusConnection(connection_).send(signal);
}

}  // namespace korvalt::test

#include "notification_stand_in.moc"
