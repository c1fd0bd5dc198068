#pragma once

#include <QDBusConnection>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

// Stands in for the desktop's notification service: owns
// org.freedesktop.Notifications on the connection it is given, answers as
// the freedesktop interface does and records what it was asked. Give it a
// connection of its own, so that calls from another connection of the same
// process reach it through the bus, answered from the event loop.
class NotificationService : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    struct Notification
    {
        uint id = 0; // the id the call was answered with
        QString appName;
        uint replacesId = 0;
        QString summary;
        QString body;
        QStringList actions;
    };

    // What GetCapabilities answers unless told otherwise: a body with markup, and actions.
    static QStringList defaultCapabilities();

    explicit NotificationService(const QDBusConnection &bus,
                                 const QStringList &capabilities = defaultCapabilities(),
                                 QObject *parent = nullptr);
    ~NotificationService() override;

    bool isRegistered() const { return m_registered; }
    QList<Notification> notifications() const { return m_notifications; }
    // The ids CloseNotification was called with, in order.
    QList<uint> closeRequests() const { return m_closeRequests; }

    // The user clicks a notification, or one of its actions.
    void click(uint id, const QString &actionKey = QStringLiteral("default"));
    // The user dismisses a notification.
    void dismiss(uint id);

    // The interface on the bus, named as the freedesktop interface names it.
public slots:
    Q_SCRIPTABLE uint Notify(const QString &appName, uint replacesId, const QString &appIcon, const QString &summary,
                             const QString &body, const QStringList &actions, const QVariantMap &hints,
                             int expireTimeout);
    Q_SCRIPTABLE QStringList GetCapabilities();
    Q_SCRIPTABLE QString GetServerInformation(QString &vendor, QString &version, QString &specVersion);
    Q_SCRIPTABLE void CloseNotification(uint id);

signals:
    Q_SCRIPTABLE void ActionInvoked(uint id, const QString &actionKey);
    Q_SCRIPTABLE void NotificationClosed(uint id, uint reason);

private:
    QDBusConnection m_bus;
    QStringList m_capabilities;
    bool m_registered = false;
    // Ids are not reused in a process, even by another service.
    static inline uint s_lastId = 0;
    QList<Notification> m_notifications;
    QList<uint> m_closeRequests;
};
