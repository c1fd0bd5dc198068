#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

// A redis-server of the test's own on 127.0.0.1, on a free port, with no
// configuration file, no persistence and its working folder in a temporary
// folder. It can be stopped and started again on the same port, or killed,
// to play an outage; it ends with the object, or with the test process.
//
//   RedisServer redis;
//   if (!RedisServer::isInstalled())
//       QSKIP(RedisServer::notInstalledMessage);
//   QVERIFY2(redis.start(), qPrintable(redis.errorString()));
class RedisServer
{
public:
    static constexpr const char *notInstalledMessage = "redis-server is not installed (Debian package redis-server)";
    static bool isInstalled();

    RedisServer();
    ~RedisServer();

    // Starts the server and returns once it answers PING; false, with
    // errorString(), if it does not within a few seconds.
    bool start();
    // Ends the server the way an administrator would (SIGTERM), and waits.
    void stop();
    // Ends it at once (SIGKILL), and waits.
    void kill();
    // Freezes it (SIGSTOP) and lets it go on (SIGCONT): it keeps its
    // connections but answers nothing in between.
    void pause();
    void resume();

    bool isRunning() const { return m_process.state() == QProcess::Running; }
    quint16 port() const { return m_port; }
    // redis://127.0.0.1:<port>, or with /<database>.
    QString url(int database = 0) const;
    QString errorString() const { return m_errorString; }

private:
    bool answersPing();
    void end(int signal);

    QTemporaryDir m_dir;
    QProcess m_process;
    quint16 m_port;
    QString m_errorString;
};
