#pragma once

#include <QByteArrayList>
#include <QProcess>
#include <QString>
#include <QStringList>

class NetworkNamespaces;

// The Server program without a window, run for one test as operators run it,
// and stopped with it.
class ServerProcess
{
public:
    ServerProcess() = default;
    ServerProcess(const ServerProcess &) = delete;
    ServerProcess &operator=(const ServerProcess &) = delete;
    ~ServerProcess();

    // Starts `Server --headless` with `arguments` in the network namespace
    // `name` of `net`, which owns the process, and waits until it listens;
    // false, with `error`, when it does not.
    static bool startIn(NetworkNamespaces &net, const QString &name, const QStringList &arguments, QString *error);

    // Starts `Server --headless` with `arguments` and waits until it listens;
    // false, with errorString(), when it does not.
    bool start(const QStringList &arguments);
    QString errorString() const { return m_errorString; }
    // The lines the server has logged so far (its standard output).
    QByteArrayList logLines();

private:
    static bool waitUntilListening(QProcess &server, QString *error);

    QProcess m_process;
    QString m_errorString;
    QByteArray m_log;
};
