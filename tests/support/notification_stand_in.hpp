// The desktop's notification service for tests of notices that say which one was
// clicked: a private D-Bus bus (a real dbus-daemon with a configuration of its own,
// which starts no service), and on it a stand-in registered as
// org.freedesktop.Notifications that records each notice it is given, offers the
// capabilities a test chooses, and tells of a click or a closed notice when asked,
// as a desktop does.
#pragma once

#include <QString>
#include <QStringList>
#include <QThread>
#include <QVariantMap>
#include <memory>
#include <vector>

#include "tests/support/child_process.hpp"
#include "tests/support/temp_dir.hpp"

namespace korvalt::test {

class NotificationService;

class PrivateBus {
  public:
    // Starts the bus and waits until it takes connections.
    PrivateBus();
    ~PrivateBus();
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    const QString& address() const { return address_; }

  private:
    TempDir dir_;
    std::unique_ptr<Child> daemon_;
    QString address_;
};

// A Notify call as the service received it, with the id it answered.
struct ReceivedNotice {
    unsigned id = 0;
    QString app_name;
    unsigned replaces_id = 0;
    QString app_icon;
    QString summary;
    QString body;
    QStringList actions;
    QVariantMap hints;
    int expire_timeout = 0;
};

class NotificationStandIn {
  public:
    // Registers the service on the bus at `address`, offering `capabilities` (for
    // example "actions", "body", "body-markup"). It answers on a thread of its own, as
    // another process would, so that a caller may wait for its answer.
    NotificationStandIn(const QString& address, const QStringList& capabilities);
    ~NotificationStandIn();
    NotificationStandIn(const NotificationStandIn&) = delete;
    NotificationStandIn& operator=(const NotificationStandIn&) = delete;

    // The notices received so far, oldest first.
    std::vector<ReceivedNotice> notices() const;
    // A desktop slow to answer: from hold_answers() to release_answers(), the question
    // of what it offers waits; asked() says whether it has come.
    void hold_answers();
    void release_answers();
    bool asked() const;
    // The player clicked the notice `id` ("default": the notice itself).
    void invoke(unsigned id, const QString& action = QStringLiteral("default"));
    // The notice `id` went (2: dismissed by the player).
    void close(unsigned id, unsigned reason = 2);

  private:
    QString connection_;
    QThread thread_;
    NotificationService* service_;  // lives in thread_
};

}  // namespace korvalt::test
