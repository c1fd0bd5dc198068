/*
 * Launches the headless server, either directly or inside a network namespace, and counts it as
 * ready once its standard error contains "in ascolto" within ten seconds. The destructor acts only
 * on the directly started process.
 */
#include "serverprocess.h"

#include <QTest>

#include "netns.h"

ServerProcess::~ServerProcess()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    // The server is asked to terminate first and is killed only if it is still running after five
    // seconds. The last wait reaps the killed process.
    m_process.terminate();
    if (!m_process.waitForFinished(5000))
        m_process.kill();
    m_process.waitForFinished(5000);
}

bool ServerProcess::startIn(NetworkNamespaces &net, const QString &name, const QStringList &arguments,
                            QString *error)
{
    QProcess *server = net.start(name, QStringLiteral(SERVER_BINARY), QStringList{QStringLiteral("--headless")} + arguments);
    if (!server) {
        *error = net.errorString();
        return false;
    }
    return waitUntilListening(*server, error);
}

bool ServerProcess::waitUntilListening(QProcess &server, QString *error)
{
    if (!server.waitForStarted()) {
        *error = server.errorString();
        return false;
    }
    QByteArray errors;
    const bool listeningOrEnded = QTest::qWaitFor(
        [&] {
            // Error output accumulates across polls, so the phrase is still found when it arrives
            // split over two reads.
            errors += server.readAllStandardError();
            return errors.contains("in ascolto") || server.state() == QProcess::NotRunning;
        },
        10000);
    // On a timeout, or when the server exits without the phrase, everything it wrote to standard
    // error, trimmed, becomes the error.
    if (listeningOrEnded && errors.contains("in ascolto"))
        return true;
    *error = QString::fromLocal8Bit(errors.trimmed());
    return false;
}

bool ServerProcess::start(const QStringList &arguments)
{
    m_process.start(QStringLiteral(SERVER_BINARY), QStringList{QStringLiteral("--headless")} + arguments);
    return waitUntilListening(m_process, &m_errorString);
}

QByteArrayList ServerProcess::logLines()
{
    // Output keeps accumulating in m_log, so each call returns every line since the start, not
    // only the new ones.
    m_log += m_process.readAllStandardOutput();
    return m_log.trimmed().split('\n');
}
