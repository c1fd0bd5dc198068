#pragma once

#include <QByteArrayList>
#include <QProcess>
#include <QString>
#include <QStringList>

class NetworkNamespaces;

// The Server program without a window, run as operators run it by a test or
// a benchmark, and stopped with this object. Whatever it writes to standard
// error after its start-up line is passed on when it stops: warnings, and the
// reports of a sanitizer build.
class ServerProcess
{
public:
    // What becomes of its log (standard output): kept for logLines(), or
    // discarded where a long load would only pile it up.
    enum class Log { Kept, Discarded };

    // The Server of this build.
    static QString defaultProgram();

    explicit ServerProcess(Log log = Log::Kept, const QString &program = defaultProgram());
    ServerProcess(const ServerProcess &) = delete;
    ServerProcess &operator=(const ServerProcess &) = delete;
    ~ServerProcess();

    // Starts the Server of this build, `Server --headless` with `arguments`,
    // in the network namespace `name` of `net`, which owns the process, and
    // waits until it listens; false, with `error`, when it does not.
    static bool startIn(NetworkNamespaces &net, const QString &name, const QStringList &arguments, QString *error);

    // Starts `Server --headless` with `arguments` and waits until it listens;
    // false, with errorString(), when it does not.
    bool start(const QStringList &arguments);
    bool isRunning() const { return m_process.state() == QProcess::Running; }
    qint64 processId() const { return m_process.processId(); }
    QString errorString() const { return m_errorString; }
    // The lines the server has logged so far, with Log::Kept.
    QByteArrayList logLines();
    // Its resident memory in KiB from /proc, or -1.
    qint64 residentKiB() const;

private:
    QProcess m_process;
    QString m_errorString;
    QByteArray m_log;
};
