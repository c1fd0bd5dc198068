/*
 * Runs a private redis-server as a child process on a port from freeTcpPort, inside its own
 * temporary folder and without persistence. start() waits for the ready line in the merged output
 * and then a PING reply; pause() and resume() freeze and thaw it with SIGSTOP and SIGCONT; stop()
 * and kill() end it by signal. The destructor resumes before stopping, so that a paused server can
 * act on SIGTERM.
 */
#include "redisserver.h"

#include <csignal>

#include <sys/prctl.h>

#include <QDeadlineTimer>
#include <QStandardPaths>
#include <QTcpSocket>

#include "freeport.h"

namespace {

constexpr int StartMs = 10000;
constexpr int StopMs = 5000;

} // namespace

bool RedisServer::isInstalled()
{
    return !QStandardPaths::findExecutable(QStringLiteral("redis-server")).isEmpty();
}

RedisServer::RedisServer()
    : m_port(freeTcpPort())
{
    // The server ends with the test even when the test crashes or is killed.
    m_process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    // Merged output lets start() search one log for the ready line.
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    m_process.setWorkingDirectory(m_dir.path());
}

RedisServer::~RedisServer()
{
    resume();
    stop();
}

bool RedisServer::start()
{
    if (isRunning())
        return true;
    if (!m_dir.isValid()) {
        m_errorString = QStringLiteral("no temporary folder for redis-server");
        return false;
    }
    // An empty --save turns off snapshots and appendonly no turns off the append log, so nothing
    // persists between runs.
    m_process.start(QStringLiteral("redis-server"),
                    {QStringLiteral("--port"), QString::number(m_port), QStringLiteral("--bind"),
                     QStringLiteral("127.0.0.1"), QStringLiteral("--save"), QString(), QStringLiteral("--appendonly"),
                     QStringLiteral("no"), QStringLiteral("--dir"), m_dir.path(), QStringLiteral("--daemonize"),
                     QStringLiteral("no"), QStringLiteral("--loglevel"), QStringLiteral("notice")});
    // The server says when it is ready; PING then proves it.
    const QDeadlineTimer deadline(StartMs);
    QByteArray log;
    // Each wait gets only the time left, so waiting for the ready line stays within StartMs in
    // total.
    while (!log.contains("Ready to accept connections") && m_process.waitForReadyRead(int(deadline.remainingTime())))
        log += m_process.readAll();
    if (!log.contains("Ready to accept connections") || !answersPing()) {
        // The message carries only the last 2000 bytes of the server's output.
        m_errorString = QStringLiteral("redis-server did not start on port %1: %2 %3")
                            .arg(m_port)
                            .arg(m_process.errorString(), QString::fromLocal8Bit(log.right(2000)));
        // A server that did not prove ready is killed, so a later start() begins from a stopped
        // process.
        kill();
        return false;
    }
    return true;
}

bool RedisServer::answersPing()
{
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), m_port);
    if (!socket.waitForConnected(StartMs))
        return false;
    socket.write("PING\r\n");
    QByteArray answer;
    while (!answer.contains("\r\n") && socket.waitForReadyRead(StartMs))
        answer += socket.readAll();
    // Only the exact reply +PONG with CR LF counts; anything else, or no complete line in time, is
    // failure.
    return answer == "+PONG\r\n";
}

void RedisServer::stop() { end(SIGTERM); }

void RedisServer::kill() { end(SIGKILL); }

void RedisServer::end(int signal)
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    ::kill(pid_t(m_process.processId()), signal);
    // A process that outlives the signal by StopMs is then killed through QProcess.
    if (!m_process.waitForFinished(StopMs)) {
        m_process.kill();
        m_process.waitForFinished(StopMs);
    }
}

void RedisServer::pause()
{
    if (isRunning())
        ::kill(pid_t(m_process.processId()), SIGSTOP);
}

void RedisServer::resume()
{
    if (isRunning())
        ::kill(pid_t(m_process.processId()), SIGCONT);
}

QString RedisServer::url(int database) const
{
    QString text = QStringLiteral("redis://127.0.0.1:%1").arg(m_port);
    if (database != 0)
        text += u'/' + QString::number(database);
    return text;
}
