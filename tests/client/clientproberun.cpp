/*
 * Runs clientprobe inside a network namespace and returns its non-empty output lines. If it cannot
 * start, takes more than 20 seconds, crashes or exits non-zero, it returns one bracketed line that
 * explains why.
 */
#include "clientproberun.h"

#include <QProcess>

#include "netns.h"

QStringList runClientProbe(NetworkNamespaces &net, const QString &name, const QStringList &arguments)
{
    QProcess *probe = net.start(name, QStringLiteral(CLIENT_PROBE), arguments);
    if (!probe)
        return {QStringLiteral("(clientprobe did not start: %1)").arg(net.errorString())};
    if (!probe->waitForFinished(20000) || probe->exitStatus() != QProcess::NormalExit || probe->exitCode() != 0)
        return {QStringLiteral("(clientprobe failed: %1)").arg(QString::fromLocal8Bit(probe->readAllStandardError()))};
    return QString::fromUtf8(probe->readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
}
