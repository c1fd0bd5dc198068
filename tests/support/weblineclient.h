#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QWebSocket>

#include <optional>

// A test peer that speaks packet lines over the web port's WebSocket on
// 127.0.0.1, one line a message, as the browser client does. Every wait
// spins the event loop and gives up after a time-out.
class WebLineClient : public QObject
{
    Q_OBJECT

public:
    static constexpr int DefaultTimeoutMs = 5000;

    // `origin` is sent as the handshake's Origin; none when empty.
    explicit WebLineClient(const QString &origin = {}, QObject *parent = nullptr);

    // Opens ws://127.0.0.1:PORT/ws, or wss:// trusting `caFile` when given.
    bool open(quint16 port, const QString &caFile = {}, int timeoutMs = DefaultTimeoutMs);
    void send(const QByteArray &line);
    void sendText(const QString &line);

    // The next received message; an empty optional after the time-out.
    std::optional<QByteArray> nextLine(int timeoutMs = DefaultTimeoutMs);
    bool isConnected() const { return m_socket.state() == QAbstractSocket::ConnectedState; }
    bool waitForClosed(int timeoutMs = DefaultTimeoutMs);

    QWebSocket &socket() { return m_socket; }

private:
    QWebSocket m_socket;
    QList<QByteArray> m_lines;
};
