/*
 * Runs one direct TCP connection of a private chat. A listening or connecting subclass attaches a
 * single socket, and PeerLink frames its bytes into lines through a LineReader and hands them out
 * in deliver(). Three flags order the work: m_dispatching blocks re-entry while a handler runs,
 * m_lost holds the end of the connection until the pending lines are out, and m_finished ends all
 * further signals. close() detaches the socket and lets it drain before it is deleted.
 */
#include "peerlink.h"

#include "deliveryturn.h"
#include "portplan.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

PeerLink::PeerLink(Kind kind, QObject *parent)
    : QObject(parent)
    , m_kind(kind)
{
}

PeerLink::~PeerLink() = default;

bool PeerLink::isPeerConnected() const
{
    return m_socket && m_socket->state() == QAbstractSocket::ConnectedState && !m_lost;
}

bool PeerLink::writeLine(const QByteArray &line)
{
    // A listening link drops the line and reports success only before any peer arrives; once
    // closed it falls through and fails.
    if (m_kind == Kind::Listening && !m_socket && !m_finished)
        return true;
    if (!isPeerConnected()) {
        m_errorString = tr("Connection closed");
        return false;
    }
    QByteArray packet = line;
    packet += "\r\n";
    // Any result but the full size, -1 included, counts as failure and reports the socket's error
    // text.
    if (m_socket->write(packet) != packet.size()) {
        m_errorString = m_socket->errorString();
        return false;
    }
    return true;
}

void PeerLink::close()
{
    m_finished = true;
    if (!m_socket)
        return;
    // Lines written just before closing still reach the peer: the socket
    // outlives the link until its queue has drained.
    QTcpSocket *socket = m_socket;
    m_socket = nullptr;
    // Cutting this link's connections keeps readyRead and disconnected from the lingering socket
    // away from readAvailable() and markLost().
    socket->disconnect(this);
    socket->setParent(nullptr);
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    // Whichever comes first, the disconnected signal or LingerMs, deletes the socket; Qt allows
    // deleteLater() to be called more than once on one object.
    QTimer::singleShot(LingerMs, socket, &QObject::deleteLater);
    socket->disconnectFromHost();
    // A connection the peer has already ended has nothing left to drain.
    if (socket->state() == QAbstractSocket::UnconnectedState)
        socket->deleteLater();
}

void PeerLink::attachSocket(QTcpSocket *socket)
{
    m_socket = socket;
    connect(socket, &QTcpSocket::readyRead, this, &PeerLink::readAvailable);
    connect(socket, &QTcpSocket::disconnected, this, &PeerLink::markLost);
    connect(socket, &QTcpSocket::errorOccurred, this, &PeerLink::markLost);
}

void PeerLink::readAvailable()
{
    if (!m_lost && !m_finished)
        deliver();
}

void PeerLink::markLost()
{
    if (m_lost || m_finished)
        return;
    // Whole lines that arrived just before the close are still delivered.
    m_reader.feed(m_socket->readAll());
    m_errorString = m_socket->errorString();
    m_lost = true;
    deliver();
}

void PeerLink::deliver()
{
    if (m_dispatching)
        return; // the handler running below us picks the new lines up when it returns
    // The QPointer detects a handler that deleted this link; after that no member may be touched.
    const QPointer<PeerLink> self(this);
    m_dispatching = true;
    const DeliveryTurn turn;
    QByteArray line;
    while (!m_finished) {
        // The socket does not signal again for bytes that arrive while a
        // handler waits inside its readyRead, so look for them here.
        if (m_socket && !m_lost)
            m_reader.feed(m_socket->readAll());
        if (!m_reader.takeLine(line))
            break;
        emit lineReceived(line);
        if (!self)
            return;
        // After DeliveryTurn::MaxMs the remaining lines wait for a queued call so other events can
        // run. m_dispatching is cleared first, or that call would return at once.
        if (turn.isOver()) {
            m_dispatching = false;
            QMetaObject::invokeMethod(this, &PeerLink::deliver, Qt::QueuedConnection);
            return;
        }
    }
    m_dispatching = false;
    // A handler closed the link, and close() promises that no signal follows.
    if (m_finished)
        return;
    if (m_reader.overflowed()) {
        // A line without end would grow without bound: drop the peer.
        m_errorString = tr("Line too long");
        // Disconnecting before abort() keeps the socket's own disconnected and error signals from
        // reaching markLost() again.
        m_socket->disconnect(this);
        m_socket->abort();
        m_lost = true;
    }
    if (m_lost) {
        // Setting m_finished before emitting makes the loss reported once, even if a handler of
        // peerLost causes another delivery.
        m_finished = true;
        emit peerLost();
    }
}

ListeningPeerLink::ListeningPeerLink(QObject *parent)
    : PeerLink(Kind::Listening, parent)
    , m_server(new QTcpServer(this))
{
    connect(m_server, &QTcpServer::newConnection, this, &ListeningPeerLink::acceptConnections);
}

bool ListeningPeerLink::listen(const QHostAddress &address, quint16 preferredPort)
{
    if (PortPlan::listenFromPort(*m_server, address, preferredPort))
        return true;
    setErrorString(m_server->errorString());
    return false;
}

QHostAddress ListeningPeerLink::address() const
{
    return m_server->serverAddress();
}

quint16 ListeningPeerLink::port() const
{
    return m_server->serverPort();
}

void ListeningPeerLink::close()
{
    m_server->close();
    PeerLink::close();
}

void ListeningPeerLink::acceptConnections()
{
    while (QTcpSocket *connection = m_server->nextPendingConnection()) {
        if (socket()) {
            // The chat has its peer already.
            connection->abort();
            connection->deleteLater();
            continue;
        }
        // Reparenting ties the accepted socket's lifetime to the link until close() detaches it to
        // linger.
        connection->setParent(this);
        attachSocket(connection);
        emit peerConnected();
    }
}

ConnectingPeerLink::ConnectingPeerLink(QObject *parent)
    : PeerLink(Kind::Connecting, parent)
    , m_connectTimer(new QTimer(this))
{
    m_connectTimer->setSingleShot(true);
    m_connectTimer->setInterval(ConnectTimeoutMs);
    connect(m_connectTimer, &QTimer::timeout, this, [this] { failConnecting(tr("Connection timed out")); });
}

void ConnectingPeerLink::connectToPeer(const QString &host, quint16 port)
{
    auto *connection = new QTcpSocket(this);
    m_connecting = connection;
    connect(connection, &QTcpSocket::connected, this, [this, connection] {
        m_connectTimer->stop();
        // Dropping the attempt's lambdas keeps a later socket error from reaching failConnecting()
        // once attachSocket() has routed errors to markLost().
        connection->disconnect(this);
        m_connecting = nullptr;
        attachSocket(connection);
        emit peerConnected();
    });
    connect(connection, &QTcpSocket::errorOccurred, this, [this, connection] {
        failConnecting(connection->errorString());
    });
    // A host that never answers fails after ConnectTimeoutMs with its own message, since the
    // socket may not report an error by then.
    m_connectTimer->start();
    connection->connectToHost(host, port);
}

void ConnectingPeerLink::close()
{
    abandonAttempt();
    PeerLink::close();
}

void ConnectingPeerLink::failConnecting(const QString &text)
{
    abandonAttempt();
    setErrorString(text);
    emit connectFailed(text);
}

void ConnectingPeerLink::abandonAttempt()
{
    m_connectTimer->stop();
    if (m_connecting) {
        m_connecting->disconnect(this);
        m_connecting->abort();
        // deleteLater() rather than delete, because abandonAttempt() can run inside the socket's
        // own errorOccurred emission.
        m_connecting->deleteLater();
        m_connecting = nullptr;
    }
}
