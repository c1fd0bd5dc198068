#include "serverprocess.h"

#include <QDeadlineTimer>
#include <QFile>

#include <cstdio>

ServerProcess::ServerProcess(const QString &program)
{
    m_process.setProgram(program);
    // The server logs every connection; only its start-up line matters here.
    m_process.setStandardOutputFile(QProcess::nullDevice());
    m_process.setReadChannel(QProcess::StandardError);
}

ServerProcess::~ServerProcess()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.terminate();
    if (!m_process.waitForFinished(5000))
        m_process.kill();
    m_process.waitForFinished(5000);
    // Warnings, and the reports of a sanitizer build, come out at the end.
    std::fputs(m_process.readAllStandardError().constData(), stderr);
}

bool ServerProcess::start(quint16 port, int timeoutMs)
{
    // The soak drives hundreds of connections flat out from one address: the
    // limits that protect a real server from that are lifted.
    m_process.setArguments({QStringLiteral("--headless"), QStringLiteral("--address"), QStringLiteral("127.0.0.1"),
                            QStringLiteral("--port"), QString::number(port), QStringLiteral("--max-per-address"),
                            QStringLiteral("0"), QStringLiteral("--max-sessions"), QStringLiteral("0"),
                            QStringLiteral("--registration-timeout"), QStringLiteral("0"),
                            QStringLiteral("--flood-rate"), QStringLiteral("0")});
    m_process.start();
    QByteArray said;
    const QDeadlineTimer deadline(timeoutMs);
    while (!said.contains("in ascolto") && m_process.waitForReadyRead(int(deadline.remainingTime())))
        said += m_process.readAllStandardError();
    if (said.contains("in ascolto"))
        return true;
    m_errorString = QString::fromLocal8Bit(said + m_process.readAllStandardError()).trimmed();
    if (m_errorString.isEmpty())
        m_errorString = m_process.errorString();
    return false;
}

qint64 ServerProcess::residentKiB() const
{
    QFile status(QStringLiteral("/proc/%1/status").arg(m_process.processId()));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}
