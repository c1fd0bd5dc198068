#pragma once

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

// A keyring for one test: gnome-keyring-daemon serving the Secret Service
// alone on the session bus at `busAddress` (a SessionBus of the test), its
// login keyring made anew, unlocked with an empty password, in a temporary
// folder that goes with the object; so does the daemon.
class SecretService
{
public:
    explicit SecretService(const QString &busAddress);
    ~SecretService();

    bool isRunning() const { return m_errorString.isEmpty(); }
    QString errorString() const { return m_errorString; }

private:
    QTemporaryDir m_home;
    QProcess m_daemon;
    QString m_errorString;
};
