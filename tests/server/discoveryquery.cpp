// Sends one search for servers and prints the replies; the network namespace
// tests run it inside a namespace with `ip netns exec`.
//
//   discoveryquery FROM TO PORT WAIT_MS REPLIES
//
// binds address FROM, sends a query to TO (a broadcast address too) on PORT,
// and prints each reply as a line "from ADDRESS", the reply's text and an
// empty line, until REPLIES replies came or WAIT_MS milliseconds passed.
// Exits 0 then, 2 on wrong arguments or a socket error.

#include <cstdio>

#include <QCoreApplication>
#include <QHostAddress>
#include <QNetworkDatagram>
#include <QTimer>
#include <QUdpSocket>

#include "discoverydatagram.h"

namespace {

int fail(const QString &reason)
{
    std::fprintf(stderr, "discoveryquery: %s\n", qPrintable(reason));
    return 2;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    if (arguments.size() != 6)
        return fail(QStringLiteral("uso: discoveryquery FROM TO PORT WAIT_MS REPLIES"));
    const QHostAddress from(arguments[1]);
    const QHostAddress to(arguments[2]);
    const quint16 port = arguments[3].toUShort();
    const int waitMs = arguments[4].toInt();
    const int wanted = arguments[5].toInt();

    QUdpSocket socket;
    if (!socket.bind(from, 0))
        return fail(socket.errorString());
    if (socket.writeDatagram(Discovery::query(), to, port) != Discovery::QuerySize)
        return fail(socket.errorString());

    int received = 0;
    QObject::connect(&socket, &QUdpSocket::readyRead, &app, [&] {
        while (socket.hasPendingDatagrams()) {
            const QNetworkDatagram reply = socket.receiveDatagram();
            const QByteArray text = "from " + reply.senderAddress().toString().toUtf8() + '\n' + reply.data() + '\n';
            std::fwrite(text.constData(), 1, size_t(text.size()), stdout);
            if (++received == wanted)
                QCoreApplication::quit();
        }
    });
    QTimer::singleShot(waitMs, &app, &QCoreApplication::quit);
    return QCoreApplication::exec() == 0 ? 0 : 2;
}
