/*
 * Runs ServerCore without a window. Each log request is formatted by ServerLog and written to
 * standard output, errors go to standard error, and a SIGINT or SIGTERM stops the core and then
 * exits the event loop with status 0.
 */
#include "headlessserver.h"

#include <QCoreApplication>

#include <cstdio>

namespace {

void writeLine(FILE *stream, const QString &line)
{
    const QByteArray bytes = line.toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
    std::fputc('\n', stream);
    // Flushed after every line so it appears at once, even when output goes to a pipe or a file.
    std::fflush(stream);
}

} // namespace

HeadlessServer::HeadlessServer(QObject *parent)
    : QObject(parent)
{
    connect(&m_core, &ServerCore::logRequested, this, &HeadlessServer::writeLog);
    connect(&m_core, &ServerCore::errorRaised, this, [](const QString &text) { writeLine(stderr, text); });
    connect(&m_signals, &TerminationSignals::terminationRequested, this, &HeadlessServer::stopAndQuit);
}

bool HeadlessServer::start(const QHostAddress &address, quint16 port)
{
    return m_core.listen(address, port);
}

void HeadlessServer::writeLog(const QString &command, const QString &from, const QString &to,
                              const QString &message)
{
    writeLine(stdout, m_log.MakeLog(command, from, to, message));
}

void HeadlessServer::stopAndQuit()
{
    // The core is stopped before the loop is told to exit, so its sessions end while the loop
    // still runs.
    m_core.stop();
    QCoreApplication::exit(0);
}
