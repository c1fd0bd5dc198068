#include "webfront.h"

#include "linereader.h"
#include "webrequesthead.h"

#include <QLoggingCategory>
#include <QTcpSocket>
#include <QWebSocket>

namespace {
const QByteArray WebSocketPath = QByteArrayLiteral("/ws");

// The page server warns when it is given a listener that does not listen;
// the one it is given never does, by design.
void bindQuietly(QAbstractHttpServer &server, QTcpServer *connections)
{
    static QLoggingCategory::CategoryFilter previous;
    // Installing a filter runs it at once: the one before must be known first.
    previous = QLoggingCategory::installFilter(nullptr);
    QLoggingCategory::installFilter([](QLoggingCategory *category) {
        previous(category);
        if (qstrcmp(category->categoryName(), "qt.httpserver") == 0)
            category->setEnabled(QtWarningMsg, false);
    });
    server.bind(connections);
    QLoggingCategory::installFilter(previous);
}

} // namespace

void WebFront::PageConnections::handOver(QTcpSocket *socket)
{
    m_handedOver.append(socket);
    // The page server hears of connections as a TLS listener tells them;
    // that signal is private to QTcpServer, and reached by name.
    QMetaObject::invokeMethod(this, "pendingConnectionAvailable");
}

QTcpSocket *WebFront::PageConnections::nextPendingConnection()
{
    return m_handedOver.isEmpty() ? nullptr : m_handedOver.takeFirst();
}

WebFront::WebFront(QObject *parent)
    : QObject(parent)
    , m_pageConnections(new PageConnections)
    , m_webSockets(QStringLiteral("Tramella"), QWebSocketServer::NonSecureMode)
{
    bindQuietly(m_pages, m_pageConnections);
    connect(&m_pages, &WebPages::refused, this, &WebFront::refused);
    connect(&m_webSockets, &QWebSocketServer::newConnection, this, &WebFront::takeWebSockets);
}

void WebFront::serve(QTcpSocket *socket)
{
    // Nothing beyond a head's worth is buffered until the head is complete.
    socket->setReadBufferSize(WebRequestHead::MaxSize);
    connect(socket, &QIODevice::readyRead, this, [this, socket] { inspect(socket); });
    inspect(socket);
}

void WebFront::inspect(QTcpSocket *socket)
{
    WebRequestHead head;
    switch (WebRequestHead::parse(socket->peek(WebRequestHead::MaxSize), &head)) {
    case WebRequestHead::State::Incomplete:
        return;
    case WebRequestHead::State::TooLarge:
        refuse(socket, QByteArrayLiteral("431 Request Header Fields Too Large"),
               QStringLiteral("intestazioni della richiesta oltre %1 byte (431)").arg(WebRequestHead::MaxSize));
        return;
    case WebRequestHead::State::Complete:
        break;
    }
    socket->disconnect(this);
    socket->setReadBufferSize(0);
    if (!head.isWebSocketUpgrade()) {
        m_pageConnections->handOver(socket);
        // The head is still unread in the socket's buffer.
        emit socket->readyRead();
        return;
    }
    if (head.path() != WebSocketPath) {
        refuse(socket, QByteArrayLiteral("404 Not Found"),
               QStringLiteral("WebSocket su un percorso inesistente (404): %1").arg(QString::fromUtf8(head.path())));
        return;
    }
    // A page of another site may not chat in its visitor's name; a program
    // that sends no Origin is no browser page, and is let in as a TCP
    // client would be.
    if (!head.originMatchesHost()) {
        refuse(socket, QByteArrayLiteral("403 Forbidden"),
               QStringLiteral("WebSocket da un'altra origine (403): %1")
                   .arg(QString::fromUtf8(head.field("Origin").left(200))));
        return;
    }
    m_handshaking.append(socket);
    m_webSockets.handleConnection(socket);
    emit socket->readyRead();
}

void WebFront::refuse(QTcpSocket *socket, const QByteArray &status, const QString &reason)
{
    socket->disconnect(this);
    emit refused(socket->peerAddress(), reason);
    socket->write("HTTP/1.1 " + status + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    socket->disconnectFromHost();
}

QTcpSocket *WebFront::takeHandshaking(const QWebSocket &webSocket)
{
    // The WebSocket does not tell which connection it came from; the ends
    // of that connection do.
    m_handshaking.removeAll(nullptr);
    for (qsizetype i = 0; i < m_handshaking.size(); ++i) {
        QTcpSocket *socket = m_handshaking[i];
        if (socket->peerPort() == webSocket.peerPort() && socket->peerAddress() == webSocket.peerAddress()) {
            // The WebSocket server deletes a connection that closes; from
            // now on the connection is its session's to delete.
            disconnect(socket, &QAbstractSocket::disconnected, socket, nullptr);
            disconnect(socket, nullptr, &m_webSockets, nullptr);
            return m_handshaking.takeAt(i);
        }
    }
    return nullptr;
}

void WebFront::takeWebSockets()
{
    while (QWebSocket *webSocket = m_webSockets.nextPendingConnection()) {
        // A message is one packet line, and no longer than a TCP client's may be.
        webSocket->setMaxAllowedIncomingMessageSize(LineReader::DefaultMaxLineLength);
        webSocket->setMaxAllowedIncomingFrameSize(LineReader::DefaultMaxLineLength);
        if (QTcpSocket *socket = takeHandshaking(*webSocket)) {
            emit webSocketOpened(webSocket, socket);
        } else {
            webSocket->abort();
            webSocket->deleteLater();
        }
    }
}
