/*
 * Runs the headless Server as a child process and counts it ready once its start-up line appears
 * on standard error. start() runs it in m_process, while startIn() lets a NetworkNamespaces object
 * launch and own it; both share the same wait. On destruction a running server is terminated,
 * killed after five seconds, and its remaining standard error is copied to the test's.
 */
#include "serverprocess.h"

#include <QFile>
#include <QTest>

#include <cstdio>

#include "netns.h"

namespace {

constexpr int StartTimeoutMs = 10000;

QStringList headless(const QStringList &arguments)
{
    return QStringList{QStringLiteral("--headless")} + arguments;
}

// Its start-up line on standard error says that it listens; false, with
// what it said instead (or why it did not run), when it ends or falls silent.
bool waitUntilListening(QProcess &server, QString *error)
{
    QByteArray said;
    const bool listeningOrEnded = QTest::qWaitFor(
        [&] {
            said += server.readAllStandardError();
            return said.contains("in ascolto") || server.state() == QProcess::NotRunning;
        },
        StartTimeoutMs);
    // The server fails if it exits or says nothing for ten seconds. What it said becomes the
    // message, or QProcess's own error when it said nothing.
    if (listeningOrEnded && said.contains("in ascolto"))
        return true;
    *error = QString::fromLocal8Bit(said.trimmed());
    if (error->isEmpty())
        *error = server.errorString();
    return false;
}

} // namespace

QString ServerProcess::defaultProgram()
{
    return QStringLiteral(SERVER_BINARY);
}

ServerProcess::ServerProcess(Log log, const QString &program)
{
    m_process.setProgram(program);
    if (log == Log::Discarded)
        m_process.setStandardOutputFile(QProcess::nullDevice());
}

ServerProcess::~ServerProcess()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.terminate();
    if (!m_process.waitForFinished(5000))
        m_process.kill();
    m_process.waitForFinished(5000);
    std::fputs(m_process.readAllStandardError().constData(), stderr);
}

bool ServerProcess::startIn(NetworkNamespaces &net, const QString &name, const QStringList &arguments,
                            QString *error)
{
    QProcess *server = net.start(name, defaultProgram(), headless(arguments));
    if (!server) {
        *error = net.errorString();
        return false;
    }
    return waitUntilListening(*server, error);
}

bool ServerProcess::start(const QStringList &arguments)
{
    m_process.setArguments(headless(arguments));
    m_process.start();
    return waitUntilListening(m_process, &m_errorString);
}

QByteArrayList ServerProcess::logLines()
{
    m_log += m_process.readAllStandardOutput();
    // Output piles up in m_log across calls, so each call returns every line so far. With
    // Log::Discarded nothing reaches the pipe, and the list holds one empty entry.
    return m_log.trimmed().split('\n');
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
