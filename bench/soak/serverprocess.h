#pragma once

#include <QProcess>
#include <QString>

// The message server under test, run as `Server --headless` on 127.0.0.1.
class ServerProcess
{
public:
    explicit ServerProcess(const QString &program);
    ~ServerProcess();

    // Starts it on `port` and waits until it listens.
    bool start(quint16 port, int timeoutMs);
    bool isRunning() const { return m_process.state() == QProcess::Running; }
    // Resident memory in KiB from /proc, or -1.
    qint64 residentKiB() const;
    QString errorString() const { return m_errorString; }

private:
    QProcess m_process;
    QString m_errorString;
};
