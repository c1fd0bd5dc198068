/*
 * Runs one well-behaved client through repeated lives. start opens a socket and asks to connect,
 * and the server's Connessione reply moves it to Registered. That arms the chat timer and then
 * either the list timer (steady) or a single-shot life timer (churn). chat sends increasing
 * numbers that are also written to the shared ledger, and handleLine records receipts,
 * confirmations and faults in the SoakContext. endLife leaves by a Disconnessione request or by a
 * reset, and closeAndComeBack tears the socket down and schedules start again. After finish, the
 * cycle ends in Done and emits done.
 */
#include "chatclient.h"

#include "commands.h"
#include "commatext.h"
#include "packet.h"

#include <sys/socket.h>

namespace {

// How often a steady client asks for the user list and checks it.
constexpr int ListIntervalMs = 2500;
// A churning client's registered life is picked at random between these bounds, from 2 to 8
// seconds.
constexpr int ShortestLifeMs = 2000;
constexpr int LongestLifeMs = 8000;
// Upper bound of the random pause before a closed client reconnects.
constexpr int LongestComebackMs = 500;

// Makes the coming close a TCP reset instead of the usual FIN.
void resetOnClose(QTcpSocket *socket)
{
    // Lingering on with a zero timeout makes close discard unsent data instead of waiting to flush
    // it.
    const linger hard{1, 0};
    ::setsockopt(int(socket->socketDescriptor()), SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
}

} // namespace

ChatClient::ChatClient(Role role, const QByteArray &baseName, SoakContext &context, QObject *parent)
    : QObject(parent)
    , m_role(role)
    , m_baseName(baseName)
    , m_context(context)
{
    connect(&m_chatTimer, &QTimer::timeout, this, &ChatClient::chat);
    m_listTimer.setInterval(ListIntervalMs);
    connect(&m_listTimer, &QTimer::timeout, this, &ChatClient::requestUserList);
    m_lifeTimer.setSingleShot(true);
    connect(&m_lifeTimer, &QTimer::timeout, this, &ChatClient::endLife);
}

void ChatClient::start()
{
    if (m_finishing)
        return;
    ++m_incarnation;
    // Churning names carry the life count, so via3 on its second life registers as via3_2; a
    // steady client keeps its base name.
    m_name = m_role == Role::Steady ? m_baseName : m_baseName + '_' + QByteArray::number(m_incarnation);
    // Each life gets a fresh receiver id, so the ledger keeps what each life received apart.
    m_receiverId = m_context.nextReceiverId++;
    m_sent = 0;
    // Drops any partial line left over from the previous socket.
    m_reader.clear();
    m_state = State::Connecting;
    ++m_context.counts.connections;

    // The socket is parented to this client; closeAndComeBack releases it with deleteLater.
    m_socket = new QTcpSocket(this);
    connect(m_socket, &QTcpSocket::connected, this, [this] {
        send(Command::Connessione, SpecialName::Server, "Richiesta di connessione.");
    });
    connect(m_socket, &QTcpSocket::readyRead, this, &ChatClient::readLines);
    connect(m_socket, &QTcpSocket::disconnected, this, &ChatClient::onDisconnected);
    connect(m_socket, &QTcpSocket::errorOccurred, this, [this] {
        // A refused or timed-out attempt (a full accept queue) is tried again.
        if (m_state == State::Connecting && m_socket->state() == QAbstractSocket::UnconnectedState) {
            ++m_context.counts.connectFailures;
            closeAndComeBack();
        }
    });
    // The connect is asynchronous; the state stays Connecting until the server's Connessione reply
    // arrives.
    m_socket->connectToHost(QStringLiteral("127.0.0.1"), m_context.port);
}

void ChatClient::finish()
{
    // The flag is set first so that endLife takes the clean path and closeAndComeBack ends in Done
    // instead of restarting.
    m_finishing = true;
    m_lifeTimer.stop();
    m_chatTimer.stop();
    // A Leaving or Done client needs nothing here: the answer to its Disconnessione reaches
    // closeAndComeBack, which now ends in Done.
    if (m_state == State::Registered)
        endLife();
    else if (m_state == State::Idle || m_state == State::Connecting)
        closeAndComeBack();
}

void ChatClient::requestUserList()
{
    if (m_state == State::Registered)
        send(Command::ClientsListRefresh, SpecialName::Server, "Richiesta di aggiornamento utenti.");
}

void ChatClient::send(const QByteArray &command, const QByteArray &recipient, const QByteArray &body)
{
    PacketRecord packet = makePacket(command, {}, recipient, body);
    EncodePacket(packet, PacketVariant::Client, m_name);
    // Every line to the server ends with CR LF.
    m_socket->write(packet.at(PacketField::Line) + "\r\n");
}

void ChatClient::readLines()
{
    QByteArray line;
    m_reader.feed(m_socket->readAll());
    // Handling a line can close the session, which clears the reader and ends the loop; the
    // QPointer turns null once the socket is deleted.
    while (m_socket && m_reader.takeLine(line))
        handleLine(line);
}

void ChatClient::handleLine(const QByteArray &line)
{
    PacketRecord packet = receivedPacket(line);
    if (DecodePacket(packet, PacketVariant::Client) != DecodeResult::Ok)
        return;
    const QByteArray &command = packet.at(PacketField::Command);
    const QByteArray &sender = packet.at(PacketField::Sender);
    const QByteArray &body = packet.at(PacketField::Body);

    if (isCommand(command, Command::Chat)) {
        bool isNumber = false;
        // Only numeric bodies are chat lines from well-behaved clients; anything else is ignored.
        const qint64 number = body.toLongLong(&isNumber);
        if (!isNumber)
            return;
        m_context.ledger.received(m_receiverId, sender, number);
        // Seeing its own echo proves the server routed every line up to this number.
        if (sender == m_name)
            m_context.ledger.confirmed(m_name, number);
    } else if (isCommand(command, Command::Connessione)) {
        // Only the first Connessione during Connecting registers the client; repeats are ignored.
        if (m_state != State::Connecting)
            return;
        m_state = State::Registered;
        // The delay is random within 50% to 150% of the interval: with 4000 ms, between 2000 and
        // 6000 ms.
        m_chatTimer.start(SoakContext::between(m_context.chatIntervalMs / 2, m_context.chatIntervalMs * 3 / 2));
        if (m_role == Role::Steady)
            m_listTimer.start();
        else
            m_lifeTimer.start(SoakContext::between(ShortestLifeMs, LongestLifeMs));
        emit registered();
    } else if (isCommand(command, Command::ClientsListRefresh)) {
        m_lastUserList = CommaText::read(body);
        ++m_context.counts.listChecks;
        const QSet<QByteArray> listed(m_lastUserList.cbegin(), m_lastUserList.cend());
        // Churning names come and go, so only the steady names and this client's own name must be
        // listed; if any is absent, that counts as a list error.
        if (!listed.contains(m_context.steadyNames) || !listed.contains(m_name))
            ++m_context.faults.listErrors;
        emit userListReceived();
    } else if (isCommand(command, Command::Disconnessione)) {
        // Every line before the request has been routed by now.
        m_context.ledger.confirmed(m_name, m_sent);
        ++m_context.counts.cleanDisconnects;
        closeAndComeBack();
    } else if (isCommand(command, Command::Errore)) {
        // Any error sent to a well-behaved client counts as a fault.
        ++m_context.faults.refusedWellBehaved;
        qWarning("soak: %s got an error: %s", m_name.constData(), body.constData());
    } else if (isCommand(command, Command::FileRequest) || isCommand(command, Command::PrivateChatRequest)) {
        // A relayed FileRequest or PrivateChatRequest counts as a fault when
        // hasExtraFields(packet, 2) is false.
        m_context.faults.extraLessRelayed += hasExtraFields(packet, 2) ? 0 : 1;
    } else if (isCommand(command, Command::FileOpen)) {
        m_context.faults.extraLessRelayed += hasExtraFields(packet, 4) ? 0 : 1;
    }
}

void ChatClient::chat()
{
    if (m_state != State::Registered)
        return;
    // The number is raised and logged as sent before it is written, so the ledger never sees a
    // line it has not counted.
    m_context.ledger.sent(m_name, ++m_sent);
    send(Command::Chat, SpecialName::All, QByteArray::number(m_sent));
    // The timer is restarted with a new random delay after every line.
    m_chatTimer.start(SoakContext::between(m_context.chatIntervalMs / 2, m_context.chatIntervalMs * 3 / 2));
}

void ChatClient::endLife()
{
    m_chatTimer.stop();
    m_listTimer.stop();
    // A coin toss ends half of the lives cleanly and half by reset; a finishing client always
    // leaves cleanly.
    if (m_finishing || SoakContext::between(0, 1) == 0) {
        // Leaving makes onDisconnected ignore the close that follows the server's answer.
        m_state = State::Leaving;
        send(Command::Disconnessione, SpecialName::Server, "Richiesta di disconnessione.");
        return;
    }
    ++m_context.counts.resets;
    // A reset confirms nothing, so only lines whose echo already arrived stay confirmed for this
    // life.
    resetOnClose(m_socket);
    closeAndComeBack();
}

void ChatClient::onDisconnected()
{
    // Any close outside Leaving or Done means the server dropped a well-behaved client.
    if (m_state == State::Leaving || m_state == State::Done)
        return;
    ++m_context.faults.droppedWellBehaved;
    qWarning("soak: the server closed %s", m_name.constData());
    closeAndComeBack();
}

void ChatClient::closeAndComeBack()
{
    m_chatTimer.stop();
    m_listTimer.stop();
    m_lifeTimer.stop();
    m_reader.clear();
    if (m_socket) {
        // Signals are cut before abort so that its disconnected signal does not re-enter
        // onDisconnected.
        m_socket->disconnect(this);
        m_socket->abort();
        m_socket->deleteLater();
    }
    // Steady clients are checked at the end; the others only count.
    if (m_role == Role::Churn)
        m_context.ledger.forget(m_receiverId);
    if (m_finishing) {
        m_state = State::Done;
        emit done();
        return;
    }
    m_state = State::Idle;
    // The client comes back after 0 to 500 ms.
    QTimer::singleShot(SoakContext::between(0, LongestComebackMs), this, &ChatClient::start);
}
