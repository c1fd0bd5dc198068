#pragma once

#include "servercore.h"
#include "serverlog.h"
#include "terminationsignals.h"

#include <QHostAddress>
#include <QObject>

// The server without a window, for machines without a desktop: the same core,
// listening at once, each log line numbered on standard output. SIGINT or
// SIGTERM stops it as the window's "Disconnetti" does and ends the event loop.
class HeadlessServer : public QObject
{
    Q_OBJECT

public:
    explicit HeadlessServer(QObject *parent = nullptr);

    // Starts listening; on failure errorString() tells why.
    bool start(const QHostAddress &address, quint16 port);
    QString errorString() const { return m_core.errorString(); }

private:
    void writeLog(const QString &command, const QString &from, const QString &to, const QString &message);
    void stopAndQuit();

    ServerCore m_core;
    ServerLog m_log;
    TerminationSignals m_signals;
};
