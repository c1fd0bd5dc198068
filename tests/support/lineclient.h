#pragma once

#include "linereader.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QSslSocket>

#include <optional>

// A test peer that speaks packet lines over TCP on 127.0.0.1. Every wait
// spins the event loop (so a server in the same process keeps working) and
// gives up after a time-out.
class LineClient : public QObject
{
    Q_OBJECT

public:
    static constexpr int DefaultTimeoutMs = 5000;

    explicit LineClient(QObject *parent = nullptr);

    bool connectTo(quint16 port, int timeoutMs = DefaultTimeoutMs);
    // Connects with TLS, trusting the certificate in `caFile` (the server's
    // own when it signed itself); true once the handshake is done.
    bool connectEncrypted(quint16 port, const QString &caFile, int timeoutMs = DefaultTimeoutMs);
    // Writes `line` followed by CR LF.
    void send(const QByteArray &line);
    // Writes bytes as they are, without a terminator.
    void sendRaw(const QByteArray &bytes);

    // The next received line (without its terminator); an empty optional
    // after the time-out.
    std::optional<QByteArray> nextLine(int timeoutMs = DefaultTimeoutMs);
    // Every line received so far that nextLine() has not taken, without waiting.
    QList<QByteArray> readAllLines();

    bool isConnected() const { return m_socket.state() == QAbstractSocket::ConnectedState; }
    // True once the peer has closed the connection.
    bool waitForClosed(int timeoutMs = DefaultTimeoutMs);
    void close();

    QSslSocket &socket() { return m_socket; }

private:
    void takeLines();

    QSslSocket m_socket; // used as a plain TCP socket unless connected encrypted
    LineReader m_reader;
    QList<QByteArray> m_lines;
};
