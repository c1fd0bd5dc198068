#pragma once

#include "webpages.h"

#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <QTcpServer>
#include <QWebSocketServer>

class QTcpSocket;
class QWebSocket;

// The web port's side of a connection, between its admission and a chat
// session: reads the request head (bounded in size), sends a WebSocket
// handshake for "/ws" whose Origin names the host it was sent to on to the
// WebSocket server, and every other request to the page server. What is
// turned away is answered with its HTTP status, closed, and told through
// refused().
class WebFront : public QObject
{
    Q_OBJECT

public:
    explicit WebFront(QObject *parent = nullptr);

    // Takes an admitted connection of the web port once any TLS handshake
    // is done; its owner stays the caller's until a WebSocket takes it.
    void serve(QTcpSocket *socket);

signals:
    // A WebSocket opened on `socket`, the connection beneath it.
    void webSocketOpened(QWebSocket *webSocket, QTcpSocket *socket);
    void refused(const QHostAddress &address, const QString &reason);

private:
    // Hands connections to the page server as a listener would, without
    // listening itself.
    class PageConnections : public QTcpServer
    {
    public:
        using QTcpServer::QTcpServer;
        void handOver(QTcpSocket *socket);
        bool hasPendingConnections() const override { return !m_handedOver.isEmpty(); }
        QTcpSocket *nextPendingConnection() override;

    private:
        QList<QTcpSocket *> m_handedOver;
    };

    void inspect(QTcpSocket *socket);
    void refuse(QTcpSocket *socket, const QByteArray &status, const QString &reason);
    void takeWebSockets();
    // The connection beneath `webSocket`, no longer waiting for its handshake.
    QTcpSocket *takeHandshaking(const QWebSocket &webSocket);

    WebPages m_pages;
    PageConnections *m_pageConnections; // the page server's
    QWebSocketServer m_webSockets;
    QList<QPointer<QTcpSocket>> m_handshaking; // handed to m_webSockets, in their handshake
};
