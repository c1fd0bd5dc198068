/*
 * Writes a bus configuration into a temporary folder, starts dbus-daemon on it without forking,
 * and takes the first line the daemon prints as the bus address. An empty address means the daemon
 * did not start, and m_errorString says why. connect() records each connection name, so the
 * destructor can drop those connections before it terminates the daemon, killing it after five
 * seconds.
 */
#include "sessionbus.h"

#include <csignal>

#include <sys/prctl.h>

#include <QDeadlineTimer>
#include <QFile>

namespace {

constexpr int StartMs = 10000;
constexpr int StopMs = 5000;

// Anyone on the bus may own any name and call anyone; no service directories,
// so a name nobody owns stays unowned.
QByteArray configuration(const QString &socketPath)
{
    return R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=)"
           + socketPath.toUtf8() + R"(</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";
}

} // namespace

SessionBus::SessionBus()
{
    const QString configPath = m_dir.filePath(QStringLiteral("bus.conf"));
    QFile config(configPath);
    if (!m_dir.isValid() || !config.open(QIODevice::WriteOnly)
        || config.write(configuration(m_dir.filePath(QStringLiteral("bus")))) < 0) {
        m_errorString = QStringLiteral("cannot write the bus configuration in a temporary folder");
        return;
    }
    config.close();

    // The daemon ends with the test even when the test crashes or is killed.
    m_daemon.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    m_daemon.start(QStringLiteral("dbus-daemon"),
                   {QStringLiteral("--config-file=") + configPath, QStringLiteral("--nofork"),
                    QStringLiteral("--print-address")});
    // The daemon prints its address once it listens.
    const QDeadlineTimer deadline(StartMs);
    // The loop body is empty because waitForReadyRead does the waiting. It stops once a whole line
    // is buffered, the daemon has ended, or a read wait fails or the ten seconds run out.
    while (!m_daemon.canReadLine() && m_daemon.state() != QProcess::NotRunning
           && m_daemon.waitForReadyRead(deadline.remainingTime())) {
    }
    if (!m_daemon.canReadLine()) {
        m_errorString = QStringLiteral("dbus-daemon did not start: ") + m_daemon.errorString() + u' '
                        + QString::fromLocal8Bit(m_daemon.readAllStandardError());
        return;
    }
    m_address = QString::fromUtf8(m_daemon.readLine().trimmed());
}

SessionBus::~SessionBus()
{
    // Connections are dropped before the daemon goes, so none is left talking to a bus that no
    // longer exists.
    for (const QString &name : std::as_const(m_connectionNames))
        QDBusConnection::disconnectFromBus(name);
    if (m_daemon.state() == QProcess::NotRunning)
        return;
    m_daemon.terminate();
    if (!m_daemon.waitForFinished(StopMs)) {
        m_daemon.kill();
        m_daemon.waitForFinished(StopMs);
    }
}

QDBusConnection SessionBus::connect(const QString &name)
{
    // The name is kept even if connecting fails, so the destructor still removes it.
    m_connectionNames.append(name);
    return QDBusConnection::connectToBus(m_address, name);
}
