/*
 * Checks ServerLog's numbering and line format: each MakeLog call returns a line prefixed with its
 * running number from 1, and count() follows along. With a given time the line reads "N: <long
 * time> H.M.S> kind |From:x |To:y < text" with the clock part unpadded, so the seventh entry at
 * 14:05:09 shows "14.5.9".
 */
#include <QTest>

#include "serverlog.h"
#include "timeformat.h"

class TestServerLog : public QObject
{
    Q_OBJECT

private slots:
    void numbersAndFormatsLines();
};

void TestServerLog::numbersAndFormatsLines()
{
    ServerLog log;
    QCOMPARE(log.count(), 0);
    for (int i = 1; i <= 6; ++i)
        QVERIFY(log.MakeLog("Chat", "a", "b", "x").startsWith(QString::number(i) + ": "));

    const QTime time(14, 5, 9);
    QCOMPARE(log.MakeLog("Connessione", "Server", "ufficio1", "Avvio Connessione.", time),
             "7: " + TimeFormat::longTime(time) + " 14.5.9> Connessione |From:Server |To:ufficio1 < Avvio Connessione.");
    QCOMPARE(log.MakeLog("Disconnessione", "ufficio1", "Server", "Disconnessione", QTime(9, 10, 0)),
             "8: " + TimeFormat::longTime(QTime(9, 10, 0)) + " 9.10.0> Disconnessione |From:ufficio1 |To:Server < Disconnessione");
    QCOMPARE(log.count(), 8);
    // The clock part carries no time zone.
    QVERIFY(!TimeFormat::longTime(time).contains(QRegularExpression("[A-Za-z]{3}")));
}

QTEST_GUILESS_MAIN(TestServerLog)
#include "tst_serverlog.moc"
