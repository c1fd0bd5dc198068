#pragma once

#include <QString>
#include <QTime>

// Numbers and formats the server's log lines, e.g.
//   7: 14:05:09 14.5.9> Connessione |From:Server |To:ufficio1 < Avvio Connessione.
// The count only grows, so numbering goes on across stops and starts.
class ServerLog
{
public:
    // The next line, stamped with the current time.
    QString MakeLog(const QString &command, const QString &from, const QString &to, const QString &message);
    QString MakeLog(const QString &command, const QString &from, const QString &to, const QString &message,
                    const QTime &time);

    int count() const { return LogCount; }

private:
    int LogCount = 0; // lines made so far
};
