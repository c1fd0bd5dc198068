/*
 * Builds the server's numbered log lines; the overload without a time stamps the current time and
 * passes it to the other, so each call to either takes the next number.
 */
#include "serverlog.h"

#include "timeformat.h"

QString ServerLog::MakeLog(const QString &command, const QString &from, const QString &to,
                           const QString &message)
{
    return MakeLog(command, from, to, message, QTime::currentTime());
}

QString ServerLog::MakeLog(const QString &command, const QString &from, const QString &to,
                           const QString &message, const QTime &time)
{
    // Counted before formatting, so the first line is numbered 1.
    ++LogCount;
    // The time is written twice: once through TimeFormat, then as unpadded hour.minute.second
    // fields, so 14:05:09 gives 14.5.9.
    return QString::number(LogCount) + QLatin1String(": ") + TimeFormat::longTime(time) + QLatin1Char(' ')
        + QString::number(time.hour()) + QLatin1Char('.') + QString::number(time.minute()) + QLatin1Char('.')
        + QString::number(time.second()) + QLatin1String("> ") + command + QLatin1String(" |From:") + from
        + QLatin1String(" |To:") + to + QLatin1String(" < ") + message;
}
