/*
 * Drives PeerLink's two ends over loopback TCP. A ListeningPeerLink binds and takes one peer. The
 * other side is either a ConnectingPeerLink that dials it, or a raw QTcpSocket from
 * connectRawPeer. Each test watches the links through QSignalSpy on peerConnected, lineReceived,
 * peerLost and connectFailed. It spins the event loop with wait or the QTRY macros, since every
 * socket step completes only there. The tests pin down the port fallback on bind, line order and
 * CRLF framing, that only the first connection is kept, that lines come one at a time even when a
 * handler re-enters the event loop, and that a handler may delete the link.
 */
#include "freeport.h"
#include "peerlink.h"
#include "rawpeer.h"

#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <memory>

namespace {

// Upper bound in milliseconds for every wait; a passing run returns as soon as the awaited event
// comes, so this only limits how long a failure takes.
constexpr int Timeout = 5000;

// Waits in the event loop, so that the link's own socket gets to write meanwhile.
QByteArray readLine(QTcpSocket &socket)
{
    // Counts readyRead emissions from this point on; wait() returns false when none comes within
    // Timeout.
    QSignalSpy arrived(&socket, &QTcpSocket::readyRead);
    // One readyRead may bring only part of a line, so the loop keeps waiting until a whole line is
    // buffered.
    while (!socket.canReadLine()) {
        if (!arrived.wait(Timeout))
            return "<nothing>";
    }
    // QIODevice::readLine keeps the line end, which is why callers compare with "\r\n" included;
    // the "<nothing>" text above turns a timeout into a readable mismatch in QCOMPARE.
    return socket.readLine();
}

} // namespace

class TestPeerLink : public QObject
{
    Q_OBJECT

private slots:
    void listeningLinkMovesUpFromATakenPort();
    void linesBothWaysInOrder();
    void lineBeforeThePeerConnectsReachesNobody();
    void secondConnectionIsClosedWhileTheChatGoesOn();
    void handlerWaitingInABoxHoldsTheLinesBehindIt();
    void linesBeforeTheCloseArriveBeforePeerLost();
    void endlessLineDropsThePeer();
    void handlerMayDestroyTheLink();
    void connectingLinkReportsARefusedConnection();
    void closingHereSignalsNothing();
};

void TestPeerLink::listeningLinkMovesUpFromATakenPort()
{
    const quint16 base = freeTcpPort(2);
    QTcpServer squatter;
    QVERIFY(squatter.listen(QHostAddress::LocalHost, base));

    ListeningPeerLink link;
    QVERIFY(link.listen(QHostAddress::LocalHost, base));
    // With base held by the squatter, the link moves one port up: a base of 40000 ends on 40001.
    QCOMPARE(link.port(), quint16(base + 1));
    QCOMPARE(link.address(), QHostAddress(QHostAddress::LocalHost));

    ListeningPeerLink second;
    QVERIFY(second.listen(QHostAddress::LocalHost, base));
    // base and base + 1 are now both taken, so the second link moves up twice.
    QCOMPARE(second.port(), quint16(base + 2));

    ListeningPeerLink unbindable;
    QVERIFY(!unbindable.listen(QHostAddress(QStringLiteral("192.0.2.1")), base));
    QVERIFY(!unbindable.errorString().isEmpty());
}

void TestPeerLink::linesBothWaysInOrder()
{
    ListeningPeerLink listening;
    QVERIFY(listening.listen(QHostAddress::LocalHost, freeTcpPort()));
    QSignalSpy listeningConnected(&listening, &PeerLink::peerConnected);
    QSignalSpy listeningLines(&listening, &PeerLink::lineReceived);

    ConnectingPeerLink connecting;
    QSignalSpy connected(&connecting, &PeerLink::peerConnected);
    QSignalSpy connectingLines(&connecting, &PeerLink::lineReceived);
    connecting.connectToPeer(QStringLiteral("127.0.0.1"), listening.port());
    QVERIFY(connected.wait(Timeout));
    // The listening side learns of the connection in its own event, possibly after the connecting
    // side has, hence the retrying compare.
    QTRY_COMPARE_WITH_TIMEOUT(listeningConnected.size(), 1, Timeout);
    QVERIFY(connecting.isPeerConnected());

    QVERIFY(connecting.writeLine("uno"));
    QVERIFY(connecting.writeLine("due"));
    // Lines are written from both ends before any is read; each side must receive only the other's
    // lines, in write order.
    QVERIFY(listening.writeLine("tre"));
    QTRY_COMPARE_WITH_TIMEOUT(listeningLines.size(), 2, Timeout);
    QCOMPARE(listeningLines.at(0).at(0).toByteArray(), QByteArray("uno"));
    QCOMPARE(listeningLines.at(1).at(0).toByteArray(), QByteArray("due"));
    QTRY_COMPARE_WITH_TIMEOUT(connectingLines.size(), 1, Timeout);
    QCOMPARE(connectingLines.at(0).at(0).toByteArray(), QByteArray("tre"));
}

void TestPeerLink::lineBeforeThePeerConnectsReachesNobody()
{
    ListeningPeerLink link;
    QVERIFY(link.listen(QHostAddress::LocalHost, freeTcpPort()));
    // Writing with no peer still returns true, yet the line is not kept for later: the first line
    // the peer reads below is the one written after it connected.
    QVERIFY(link.writeLine("presto"));

    QSignalSpy connected(&link, &PeerLink::peerConnected);
    auto peer = connectRawPeer(link.port());
    QVERIFY(peer);
    QVERIFY(connected.wait(Timeout));
    QVERIFY(link.writeLine("dopo"));
    QCOMPARE(readLine(*peer), QByteArray("dopo\r\n"));
}

void TestPeerLink::secondConnectionIsClosedWhileTheChatGoesOn()
{
    ListeningPeerLink link;
    QVERIFY(link.listen(QHostAddress::LocalHost, freeTcpPort()));
    QSignalSpy connected(&link, &PeerLink::peerConnected);
    QSignalSpy lines(&link, &PeerLink::lineReceived);
    QSignalSpy lost(&link, &PeerLink::peerLost);
    auto peer = connectRawPeer(link.port());
    QVERIFY(peer);
    QVERIFY(connected.wait(Timeout));

    // A second client while the first is still connected: the link closes it, and its line is
    // never delivered as lineReceived.
    auto intruder = connectRawPeer(link.port());
    QVERIFY(intruder);
    intruder->write("intruso\r\n");
    QTRY_COMPARE_WITH_TIMEOUT(intruder->state(), QAbstractSocket::UnconnectedState, Timeout);

    peer->write("ancora qui\r\n");
    QVERIFY(lines.wait(Timeout));
    QCOMPARE(lines.at(0).at(0).toByteArray(), QByteArray("ancora qui"));
    QVERIFY(link.writeLine("anche io"));
    QCOMPARE(readLine(*peer), QByteArray("anche io\r\n"));
    // The intruder caused no second peerConnected, and its closing raised no peerLost for the kept
    // peer.
    QCOMPARE(connected.size(), 1);
    QCOMPARE(lost.size(), 0);
}

void TestPeerLink::handlerWaitingInABoxHoldsTheLinesBehindIt()
{
    ListeningPeerLink link;
    QVERIFY(link.listen(QHostAddress::LocalHost, freeTcpPort()));
    QSignalSpy connected(&link, &PeerLink::peerConnected);
    auto peer = connectRawPeer(link.port());
    QVERIFY(peer);
    QVERIFY(connected.wait(Timeout));
    // The link's accepted socket is found as its child QTcpSocket, so the handler can look at what
    // that socket holds unread.
    auto *linkSocket = link.findChild<QTcpSocket *>();
    QVERIFY(linkSocket);

    QList<QByteArray> handled;
    // depth counts handler calls running at the same moment; deepest records the highest nesting
    // seen, which must stay 1.
    int depth = 0;
    int deepest = 0;
    connect(&link, &PeerLink::lineReceived, this, [&](const QByteArray &line) {
        deepest = qMax(deepest, ++depth);
        handled.append(line);
        if (line == "primo") {
            // Stands for a modal box: the event loop runs while the handler
            // waits, and the next lines arrive meanwhile.
            const QByteArray more = "secondo\r\nterzo\r\n";
            peer->write(more);
            // Returns only once both new lines sit unread in the link's socket: while the handler
            // for the first line runs, the link neither delivers nor reads further lines.
            QTRY_COMPARE_WITH_TIMEOUT(linkSocket->bytesAvailable(), more.size(), Timeout);
        }
        --depth;
    });
    peer->write("primo\r\n");
    QTRY_COMPARE_WITH_TIMEOUT(handled.size(), 3, Timeout);
    QCOMPARE(handled, (QList<QByteArray>{"primo", "secondo", "terzo"}));
    // Each line came in a separate, non-nested call, in the order it arrived.
    QCOMPARE(deepest, 1);
}

void TestPeerLink::linesBeforeTheCloseArriveBeforePeerLost()
{
    ListeningPeerLink listening;
    QVERIFY(listening.listen(QHostAddress::LocalHost, freeTcpPort()));
    ConnectingPeerLink connecting;
    QSignalSpy connected(&connecting, &PeerLink::peerConnected);
    connecting.connectToPeer(QStringLiteral("127.0.0.1"), listening.port());
    QVERIFY(connected.wait(Timeout));
    QTRY_VERIFY_WITH_TIMEOUT(listening.isPeerConnected(), Timeout);

    QStringList events;
    connect(&connecting, &PeerLink::lineReceived, this, [&](const QByteArray &line) { events << QString::fromUtf8(line); });
    connect(&connecting, &PeerLink::peerLost, this, [&] { events << QStringLiteral("<lost>"); });
    QVERIFY(listening.writeLine("a"));
    QVERIFY(listening.writeLine("b"));
    // Closing right after two writes: the connecting side must still receive both lines before it
    // learns of the loss.
    listening.close();
    QTRY_COMPARE_WITH_TIMEOUT(events, (QStringList{"a", "b", "<lost>"}), Timeout);
    QVERIFY(!connecting.isPeerConnected());
    // Once the peer is lost, writeLine refuses and returns false.
    QVERIFY(!connecting.writeLine("troppo tardi"));
}

void TestPeerLink::endlessLineDropsThePeer()
{
    ListeningPeerLink link;
    QVERIFY(link.listen(QHostAddress::LocalHost, freeTcpPort()));
    QSignalSpy lost(&link, &PeerLink::peerLost);
    auto peer = connectRawPeer(link.port());
    QVERIFY(peer);
    // The data exceeds DefaultMaxLineLength by 1024 bytes and has no line end; the link emits
    // peerLost and closes the socket, which the raw peer sees as UnconnectedState.
    peer->write(QByteArray(LineReader::DefaultMaxLineLength + 1024, 'x'));
    QVERIFY(lost.wait(Timeout));
    QTRY_COMPARE_WITH_TIMEOUT(peer->state(), QAbstractSocket::UnconnectedState, Timeout);
}

void TestPeerLink::handlerMayDestroyTheLink()
{
    // Created on the heap because the handler below deletes it; nothing else owns it.
    auto *link = new ListeningPeerLink;
    QVERIFY(link->listen(QHostAddress::LocalHost, freeTcpPort()));
    QSignalSpy destroyed(link, &QObject::destroyed);
    int handled = 0;
    connect(link, &PeerLink::lineReceived, this, [&] {
        ++handled;
        delete link; // the window closed while handling a line
    });
    auto peer = connectRawPeer(link->port());
    QVERIFY(peer);
    // Both lines arrive in one write, so both are buffered when the first is handled; after the
    // delete, the second must never reach the handler, which handled == 1 checks.
    peer->write("uno\r\ndue\r\n");
    QVERIFY(destroyed.wait(Timeout));
    QCOMPARE(handled, 1);
}

void TestPeerLink::connectingLinkReportsARefusedConnection()
{
    ConnectingPeerLink link;
    QSignalSpy failed(&link, &ConnectingPeerLink::connectFailed);
    QSignalSpy connected(&link, &PeerLink::peerConnected);
    // A fresh free port has nobody listening, so the connection is refused; the failure carries a
    // non-empty text and never turns into peerConnected.
    link.connectToPeer(QStringLiteral("127.0.0.1"), freeTcpPort());
    QVERIFY(failed.wait(Timeout));
    QVERIFY(!failed.at(0).at(0).toString().isEmpty());
    QCOMPARE(connected.size(), 0);
    QVERIFY(!link.writeLine("nessuno"));
}

void TestPeerLink::closingHereSignalsNothing()
{
    ListeningPeerLink listening;
    QVERIFY(listening.listen(QHostAddress::LocalHost, freeTcpPort()));
    ConnectingPeerLink connecting;
    QSignalSpy connected(&connecting, &PeerLink::peerConnected);
    connecting.connectToPeer(QStringLiteral("127.0.0.1"), listening.port());
    QVERIFY(connected.wait(Timeout));
    QTRY_VERIFY_WITH_TIMEOUT(listening.isPeerConnected(), Timeout);

    QSignalSpy listeningLost(&listening, &PeerLink::peerLost);
    QSignalSpy connectingLost(&connecting, &PeerLink::peerLost);
    // The side that closes gets no peerLost of its own; only the far side reports the loss and
    // drops its peer.
    connecting.close();
    QVERIFY(listeningLost.wait(Timeout));
    QCOMPARE(connectingLost.size(), 0);
    QVERIFY(!listening.isPeerConnected());
}

QTEST_GUILESS_MAIN(TestPeerLink)
#include "tst_peerlink.moc"
