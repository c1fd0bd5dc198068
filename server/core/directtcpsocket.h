#pragma once

#include <QByteArray>
#include <QTcpSocket>

// A TCP socket whose writes go straight to the kernel while nothing waits
// in its own buffer: no write notifier is armed and disarmed for them, which
// is most of the cost of a small write through QTcpSocket when thousands of
// connections each get a line. What the kernel does not take waits in the
// socket's buffer as usual, and later writes queue behind it. Between
// holdWrites() and sendHeldWrites() writes gather and leave in one call.
class DirectTcpSocket : public QTcpSocket
{
    Q_OBJECT

public:
    using QTcpSocket::QTcpSocket;

    void holdWrites() { m_holding = true; }
    void sendHeldWrites();

protected:
    qint64 writeData(const char *data, qint64 size) override;

private:
    qint64 send(const char *data, qint64 size);

    QByteArray m_held;
    bool m_holding = false;
};
