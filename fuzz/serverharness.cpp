#include "harnesses.h"

#include "commands.h"
#include "linereader.h"
#include "packet.h"
#include "servercore.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTcpSocket>

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

// The server core serving one to four connections, fed the input as chunks
// of bytes on chosen connections and as closes, with no network: each
// connection is one end of a local socket pair, the harness the other end.
//
// Input: first byte = connection count - 1 (mod 4), then steps of
//   control byte: bits 0-1 the connection; bits 2-7 all set closes it,
//                 otherwise a set bit 2 holds the bytes back until the
//                 next step's have been sent too;
//   unless closing, a length byte n, then up to n + 1 bytes to send.
//
// Checked: every line the server writes is a packet a client can decode, and
// once everything has settled the registry holds exactly the names of the
// connections that were greeted and are still open.
namespace FuzzHarness {

namespace {

// Well above the millisecond the server holds output back to send lines
// together, since on a loaded machine its timer fires late.
constexpr int SettleQuietMs = 20;

struct Connection
{
    int peer = -1;          // the harness's end
    bool closedHere = false;
    bool closedByServer = false;
    LineReader received;
    QString greetedAs;      // the name of the greeting it received, if any

    bool isOpen() const { return !closedHere && !closedByServer; }
};

// Reads what the server wrote to the connection and checks each line.
// Returns whether anything arrived.
bool drain(Connection &connection)
{
    if (!connection.isOpen())
        return false;
    bool arrived = false;
    char buffer[4096];
    for (;;) {
        const ssize_t count = ::recv(connection.peer, buffer, sizeof buffer, MSG_DONTWAIT);
        if (count == 0 || (count < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
            connection.closedByServer = true;
            return true;
        }
        if (count < 0)
            break;
        arrived = true;
        QList<QByteArray> lines;
        FUZZ_CHECK(connection.received.append(QByteArray(buffer, count), lines));
        for (const QByteArray &line : std::as_const(lines)) {
            PacketRecord packet = receivedPacket(line);
            FUZZ_CHECK(DecodePacket(packet, PacketVariant::Client) == DecodeResult::Ok);
            // Only the server's own greeting carries this command word back.
            if (isCommand(packet.at(PacketField::Command), Command::Connessione))
                connection.greetedAs = QString::fromUtf8(packet.at(PacketField::Recipient));
        }
    }
    return arrived;
}

// Lets the server handle everything that is ready; returns whether any
// connection heard back.
bool serveReady(QList<Connection> &connections)
{
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    bool arrived = false;
    for (Connection &connection : connections)
        arrived = drain(connection) || arrived;
    return arrived;
}

} // namespace

void serverCore(const QByteArray &input)
{
    if (input.isEmpty())
        return;
    ServerCore core;
    // The harness settles by waiting for quiet: a connection held back by
    // flood control would go on after that, so the limits are lifted.
    core.setAdmission(AdmissionSettings::unlimited());
    QList<Connection> connections(1 + static_cast<unsigned char>(input.at(0)) % 4);
    for (Connection &connection : connections) {
        int ends[2];
        FUZZ_CHECK(::socketpair(AF_UNIX, SOCK_STREAM, 0, ends) == 0);
        connection.peer = ends[1];
        auto *socket = new QTcpSocket;
        FUZZ_CHECK(socket->setSocketDescriptor(ends[0], QAbstractSocket::ConnectedState));
        core.serveConnection(socket);
    }

    qsizetype pos = 1;
    while (pos < input.size()) {
        const auto control = static_cast<unsigned char>(input.at(pos++));
        Connection &connection = connections[(control & 3) % connections.size()];
        const int operation = control >> 2;
        if (operation == 63) {
            if (!connection.closedHere) {
                ::close(connection.peer);
                connection.closedHere = true;
            }
        } else if (pos < input.size()) {
            const qsizetype wanted = static_cast<unsigned char>(input.at(pos++)) + 1;
            const qsizetype length = std::min(wanted, input.size() - pos);
            if (connection.isOpen())
                FUZZ_CHECK(::send(connection.peer, input.constData() + pos, size_t(length), MSG_NOSIGNAL) >= 0
                           || errno == EPIPE || errno == ECONNRESET);
            pos += length;
            if (operation & 1)
                continue; // the next chunk arrives before the server reads
        }
        serveReady(connections);
    }

    // Settle: until nothing has come back for a few turns and a few
    // milliseconds, longer than the server holds output back to send lines
    // together. Counting turns too means a harness that was not scheduled
    // for a while still gives the server a turn after its wait is over.
    const QDeadlineTimer limit(1000);
    QDeadlineTimer quiet(SettleQuietMs);
    for (int quietTurns = 0; (quietTurns < 3 || !quiet.hasExpired()) && !limit.hasExpired();) {
        if (serveReady(connections)) {
            quietTurns = 0;
            quiet.setRemainingTime(SettleQuietMs);
        } else {
            ++quietTurns;
            ::usleep(100);
        }
    }

    QStringList expected;
    for (const Connection &connection : std::as_const(connections)) {
        if (connection.isOpen() && !connection.greetedAs.isEmpty())
            expected.append(connection.greetedAs);
    }
    QStringList registered = core.userNames();
    std::sort(expected.begin(), expected.end());
    std::sort(registered.begin(), registered.end());
    FUZZ_CHECK(registered == expected);
    FUZZ_CHECK(std::adjacent_find(registered.cbegin(), registered.cend()) == registered.cend());

    for (const Connection &connection : std::as_const(connections)) {
        if (!connection.closedHere)
            ::close(connection.peer);
    }
}

} // namespace FuzzHarness
