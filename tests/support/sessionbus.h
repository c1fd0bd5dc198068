#pragma once

#include <QDBusConnection>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// A private session bus for one test: a dbus-daemon of its own, listening on
// a socket in a temporary folder, with no services to start on demand. The
// daemon and every connection made through connect() end with the object.
class SessionBus
{
public:
    SessionBus();
    ~SessionBus();

    bool isRunning() const { return !m_address.isEmpty(); }
    QString address() const { return m_address; }
    QString errorString() const { return m_errorString; }

    // A new connection to the bus; `name` must be unique in the process.
    QDBusConnection connect(const QString &name);

private:
    QTemporaryDir m_dir;
    QProcess m_daemon;
    QString m_address;
    QString m_errorString;
    QStringList m_connectionNames;
};
