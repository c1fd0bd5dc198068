/*
 * Starts gnome-keyring-daemon for one test, with its home, data, config and runtime folders inside
 * a temporary folder and the given bus as its session bus. It feeds the daemon an empty login
 * password on standard input, then polls the bus until the secrets name is owned. Any failure
 * leaves a message in m_errorString, which is what isRunning() reads. The destructor asks a
 * running daemon to end and kills it if it has not ended within five seconds.
 */
#include "secretservice.h"

#include <csignal>

#include <sys/prctl.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QThread>

namespace {

// Time-outs in milliseconds. The start bound serves for starting, for writing the password and for
// waiting on the bus; the stop bound serves for each of the two waits at the end.
constexpr int KeyringStartMs = 10000;
constexpr int KeyringStopMs = 5000;
constexpr int KeyringPollMs = 50;

const QString SecretsName = QStringLiteral("org.freedesktop.secrets");

} // namespace

SecretService::SecretService(const QString &busAddress)
{
    const QString runtime = m_home.filePath(QStringLiteral("run"));
    // The runtime folder is made owner-only (0700). A failure here returns before any process
    // starts, so the destructor finds the daemon NotRunning.
    if (!m_home.isValid() || !QDir().mkpath(runtime) || !QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner)) {
        m_errorString = QStringLiteral("cannot make a temporary folder for the keyring");
        return;
    }
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), busAddress);
    environment.insert(QStringLiteral("HOME"), m_home.path());
    environment.insert(QStringLiteral("XDG_DATA_HOME"), m_home.filePath(QStringLiteral("data")));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), m_home.filePath(QStringLiteral("config")));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    m_daemon.setProcessEnvironment(environment);
    m_daemon.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_daemon.setStandardOutputFile(QProcess::nullDevice());
    // The daemon ends with the test even when the test crashes or is killed.
    m_daemon.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    m_daemon.start(QStringLiteral("gnome-keyring-daemon"),
                   {QStringLiteral("--foreground"), QStringLiteral("--unlock"), QStringLiteral("--components=secrets")});
    if (!m_daemon.waitForStarted(KeyringStartMs)) {
        m_errorString = QStringLiteral("gnome-keyring-daemon did not start: ") + m_daemon.errorString();
        return;
    }
    // The login keyring's password, empty: one line, then the end of input.
    m_daemon.write("\n");
    m_daemon.waitForBytesWritten(KeyringStartMs);
    m_daemon.closeWriteChannel();

    // Ready once it owns its name on the bus.
    const QString connectionName = QStringLiteral("secretservice-watch");
    {
        QDBusConnection bus = QDBusConnection::connectToBus(busAddress, connectionName);
        const QDeadlineTimer deadline(KeyringStartMs);
        // Polls every 50 ms and stops early when the daemon exits, since a daemon that has ended
        // can no longer take the name.
        while (bus.isConnected() && !bus.interface()->isServiceRegistered(SecretsName).value()
               && m_daemon.state() == QProcess::Running && !deadline.hasExpired())
            QThread::msleep(KeyringPollMs);
        if (!bus.isConnected() || !bus.interface()->isServiceRegistered(SecretsName).value())
            m_errorString = QStringLiteral("gnome-keyring-daemon did not take %1 on the bus").arg(SecretsName);
    }
    QDBusConnection::disconnectFromBus(connectionName);
}

SecretService::~SecretService()
{
    if (m_daemon.state() == QProcess::NotRunning)
        return;
    m_daemon.terminate();
    if (!m_daemon.waitForFinished(KeyringStopMs)) {
        m_daemon.kill();
        m_daemon.waitForFinished(KeyringStopMs);
    }
}
