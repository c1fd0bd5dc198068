/*
 * Repeats sessions of one kind of misbehaviour until finish. beginSession opens a QTcpSocket and
 * arms a 1.5 s life timer, and misbehave fires on connect with the kind's abuse. The session ends
 * on a server close, an unconnected error or the timer, and endSession schedules the next one 50
 * to 300 ms later unless the client is finishing. NeverReads instead holds one raw socket from
 * start until finish or destruction. Sessions count in hostileSessions, and a greeting to a
 * refused name counts in hostileAccepted.
 */
#include "hostileclient.h"

#include "commands.h"
#include "linereader.h"
#include "packet.h"
#include "packetline.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <iterator>

namespace {

// A session is cut after this long if the server has not ended it first.
constexpr int LifeMs = 1500;
// Period of the one-byte trickle that keeps an unterminated line growing.
constexpr int TrickleMs = 200;

} // namespace

HostileClient::HostileClient(Kind kind, int number, SoakContext &context, QObject *parent)
    : QObject(parent)
    , m_kind(kind)
    , m_name("ostile" + QByteArray::number(number))
    , m_context(context)
{
    m_lifeTimer.setSingleShot(true);
    connect(&m_lifeTimer, &QTimer::timeout, this, &HostileClient::endSession);
    m_trickleTimer.setInterval(TrickleMs);
    // Each tick adds one byte to a line that never ends.
    connect(&m_trickleTimer, &QTimer::timeout, this, [this] {
        if (m_socket)
            m_socket->write("x");
    });
}

HostileClient::~HostileClient()
{
    // Closes the raw descriptor if finish has not already done so.
    if (m_silentSocket >= 0)
        ::close(m_silentSocket);
}

void HostileClient::start()
{
    if (m_kind != Kind::NeverReads) {
        beginSession();
        return;
    }
    // A plain socket whose receive side nobody ever drains: the server's
    // output to it piles up until the server gives up on it.
    m_silentSocket = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(m_context.port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // This is a blocking connect; only a successful one is counted as a session.
    if (::connect(m_silentSocket, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0) {
        // The client registers and then never reads the server's replies.
        const QByteArray line = packetLine(Command::Connessione, m_name, SpecialName::Server, "x") + "\r\n";
        ::send(m_silentSocket, line.constData(), size_t(line.size()), MSG_NOSIGNAL);
        ++m_context.counts.hostileSessions;
    }
}

void HostileClient::finish()
{
    m_finishing = true;
    endSession();
    if (m_silentSocket >= 0) {
        ::close(m_silentSocket);
        m_silentSocket = -1;
    }
}

void HostileClient::beginSession()
{
    if (m_finishing)
        return;
    ++m_session;
    ++m_context.counts.hostileSessions;
    m_socket = new QTcpSocket(this);
    connect(m_socket, &QTcpSocket::connected, this, &HostileClient::misbehave);
    connect(m_socket, &QTcpSocket::readyRead, this, &HostileClient::readLines);
    // The server ending the session is the expected answer to most of this.
    connect(m_socket, &QTcpSocket::disconnected, this, &HostileClient::endSession);
    connect(m_socket, &QTcpSocket::errorOccurred, this, [this] {
        if (m_socket->state() == QAbstractSocket::UnconnectedState)
            endSession();
    });
    m_socket->connectToHost(QStringLiteral("127.0.0.1"), m_context.port);
    m_lifeTimer.start(LifeMs);
}

void HostileClient::misbehave()
{
    // Each session has its own name, such as ostile0_3.
    const QByteArray own = m_name + '_' + QByteArray::number(m_session);
    switch (m_kind) {
    case Kind::Malformed: {
        // Even sessions register first, and odd ones send the junk unregistered.
        if (m_session % 2 == 0)
            send(Command::Connessione, own, SpecialName::Server, "x");
        const QByteArray junk[] = {
            "buongiorno",
            "9",
            "",
            "05{%Chat|" + own + "|All%}x",
            "99{%Chat|" + own + "|All%}troppo corto",
            packetLine(Command::Chat, steadyName(), SpecialName::All, "999999"), // another user's name
            packetLine(Command::Messaggio, own, steadyName(), "ciao"),
            packetLine("Sconosciuto", own, SpecialName::Server, "?"),
            QByteArray("\x00\xff\xfe{%%}", 7),
            "ab{%Chat|" + own + "|All%}lunghezza non numerica",
        };
        // Twelve random lines are picked, and the same one may be picked more than once.
        for (int i = 0; i < 12; ++i)
            m_socket->write(junk[SoakContext::between(0, std::size(junk) - 1)] + "\r\n");
        break;
    }
    case Kind::NoLineFeed:
        send(Command::Connessione, own, SpecialName::Server, "x");
        // Even sessions send an unterminated packet and then trickle into it; odd ones send one
        // chunk 4096 bytes past the line cap, with no line end.
        if (m_session % 2 == 0) {
            m_socket->write("21{%Chat|" + own + "|All%}senza fine");
            m_trickleTimer.start();
        } else {
            m_socket->write(QByteArray(LineReader::DefaultMaxLineLength + 4096, 'x'));
        }
        break;
    case Kind::RefusedName: {
        const QByteArray names[] = {SpecialName::All, SpecialName::Server, SpecialName::SYSOperator,
                                    QByteArray(40, 'n'), "con\x01controllo", steadyName()};
        // The name cycles with the session number: with six names, session 7 uses index 1.
        m_refusedName = names[m_session % std::size(names)];
        send(Command::Connessione, m_refusedName, SpecialName::Server, "x");
        break;
    }
    case Kind::ExtraLess: {
        send(Command::Connessione, own, SpecialName::Server, "x");
        const QByteArray requests[] = {Command::FileRequest, Command::PrivateChatRequest, Command::FileOpen};
        const QByteArray &request = requests[m_session % std::size(requests)];
        // Odd sessions send no extras and even ones send one, fewer than either count that
        // ChatClient checks for.
        const QList<QByteArray> tooFew = m_session % 2 ? QList<QByteArray>{} : QList<QByteArray>{"solo uno"};
        send(request, own, steadyName(), "richiesta monca", tooFew);
        break;
    }
    case Kind::NeverReads:
        break;
    }
}

void HostileClient::readLines()
{
    // Only whole lines are decoded; the readAll after the loop discards the rest so that nothing
    // piles up.
    while (m_socket && m_socket->canReadLine()) {
        PacketRecord packet = receivedPacket(m_socket->readLine().trimmed());
        if (DecodePacket(packet, PacketVariant::Client) != DecodeResult::Ok)
            continue;
        // A greeting for a name that must be refused means it was registered.
        if (m_kind == Kind::RefusedName && isCommand(packet.at(PacketField::Command), Command::Connessione))
            ++m_context.faults.hostileAccepted;
    }
    if (m_socket)
        m_socket->readAll();
}

void HostileClient::endSession()
{
    m_lifeTimer.stop();
    m_trickleTimer.stop();
    if (m_socket) {
        // Signals are cut before abort so that its disconnected signal does not call endSession
        // again.
        m_socket->disconnect(this);
        m_socket->abort();
        m_socket->deleteLater();
    }
    if (!m_finishing)
        QTimer::singleShot(SoakContext::between(50, 300), this, &HostileClient::beginSession);
}

void HostileClient::send(const QByteArray &command, const QByteArray &sender, const QByteArray &recipient,
                         const QByteArray &body, const QList<QByteArray> &extras)
{
    m_socket->write(packetLine(command, sender, recipient, body, extras) + "\r\n");
}

QByteArray HostileClient::steadyName() const
{
    // A random steady name lets the junk impersonate, target or reuse a registered user.
    const QList<QByteArray> names = m_context.steadyNames.values();
    return names.value(SoakContext::between(0, int(names.size()) - 1));
}
