// The search datagrams as both programs use them: whatever the server writes
// the client reads back as it was, and the query is one the server answers.
#include <QTest>

#include "discoverydatagram.h"

using Discovery::ServerInfo;

Q_DECLARE_METATYPE(ServerInfo)

class TestDiscoveryDatagram : public QObject
{
    Q_OBJECT

private slots:
    void queryIsValid();
    void replyReadsBack_data();
    void replyReadsBack();
    void shortenedNameReadsBack();
};

void TestDiscoveryDatagram::queryIsValid()
{
    QCOMPARE(Discovery::query().size(), Discovery::QuerySize);
    QCOMPARE(Discovery::checkQuery(Discovery::query()), Discovery::QueryCheck::Valid);
}

void TestDiscoveryDatagram::replyReadsBack_data()
{
    QTest::addColumn<ServerInfo>("info");

    QTest::newRow("plain") << ServerInfo{QStringLiteral("Ufficio"), 6255, 0, 0, QStringLiteral("10.0.0.2")};
    QTest::newRow("TLS port of its own")
        << ServerInfo{QStringLiteral("Sala è riunioni"), 6255, 6443, 3, QStringLiteral("192.168.1.7")};
    QTest::newRow("TLS on the main port, IPv6")
        << ServerInfo{QStringLiteral("Città = Nord"), 7000, 7000, 12, QStringLiteral("fd00::7")};
}

void TestDiscoveryDatagram::replyReadsBack()
{
    QFETCH(ServerInfo, info);
    const QByteArray reply = Discovery::reply(info, Discovery::QuerySize);
    QVERIFY(!reply.isEmpty());
    QCOMPARE(Discovery::parseReply(reply), std::optional(info));
}

// Cut to fit between two characters, the name still reads as UTF-8.
void TestDiscoveryDatagram::shortenedNameReadsBack()
{
    const ServerInfo info{QString(200, u'è'), 6255, 0, 1, QStringLiteral("127.0.0.1")};
    const QByteArray reply = Discovery::reply(info, Discovery::QuerySize);
    QVERIFY(reply.size() <= Discovery::QuerySize);
    const std::optional<ServerInfo> read = Discovery::parseReply(reply);
    QVERIFY(read);
    QVERIFY(!read->name.isEmpty() && info.name.startsWith(read->name) && read->name != info.name);
    QCOMPARE(read->port, info.port);
}

QTEST_GUILESS_MAIN(TestDiscoveryDatagram)
#include "tst_discoverydatagram.moc"
