/*
 * Implements the freedesktop notification interface on a D-Bus connection. The constructor exports
 * this object's scriptable slots and signals and claims the service name, and the destructor
 * releases both. Calls arriving over the bus are recorded for the test to inspect, while click()
 * and dismiss() emit the signals the service sends when a user acts.
 */
#include "notificationservice.h"

namespace {

const QString ServiceName = QStringLiteral("org.freedesktop.Notifications");
const QString ObjectPath = QStringLiteral("/org/freedesktop/Notifications");

// Reasons of NotificationClosed.
constexpr uint DismissedByUser = 2;
constexpr uint ClosedByCall = 3;

} // namespace

QStringList NotificationService::defaultCapabilities()
{
    return {QStringLiteral("body"), QStringLiteral("body-markup"), QStringLiteral("actions")};
}

NotificationService::NotificationService(const QDBusConnection &bus, const QStringList &capabilities,
                                         QObject *parent)
    : QObject(parent), m_bus(bus), m_capabilities(capabilities)
{
    // The name is claimed only after the object is exported; either step failing leaves
    // isRegistered() false.
    m_registered = m_bus.registerObject(ObjectPath, this, QDBusConnection::ExportScriptableContents)
                   && m_bus.registerService(ServiceName);
}

NotificationService::~NotificationService()
{
    m_bus.unregisterService(ServiceName);
    m_bus.unregisterObject(ObjectPath);
}

void NotificationService::click(uint id, const QString &actionKey)
{
    emit ActionInvoked(id, actionKey);
}

void NotificationService::dismiss(uint id)
{
    emit NotificationClosed(id, DismissedByUser);
}

uint NotificationService::Notify(const QString &appName, uint replacesId, const QString & /*appIcon*/,
                                 const QString &summary, const QString &body, const QStringList &actions,
                                 const QVariantMap & /*hints*/, int /*expireTimeout*/)
{
    // A replacement keeps the id of the notification it replaces.
    const uint id = replacesId != 0 ? replacesId : ++s_lastId;
    // Every call is appended, replacements included, so notifications() can hold several entries
    // with one id; the static counter gives the first new notification in a process id 1.
    m_notifications.append({id, appName, replacesId, summary, body, actions});
    return id;
}

QStringList NotificationService::GetCapabilities()
{
    return m_capabilities;
}

QString NotificationService::GetServerInformation(QString &vendor, QString &version, QString &specVersion)
{
    vendor = QStringLiteral("Tramella tests");
    version = QStringLiteral("1.0");
    specVersion = QStringLiteral("1.2");
    return QStringLiteral("notificationservice");
}

void NotificationService::CloseNotification(uint id)
{
    m_closeRequests.append(id);
    // The closed signal with reason 3 follows at once, whether or not the id was ever issued.
    emit NotificationClosed(id, ClosedByCall);
}
