#pragma once

#include <QHash>
#include <QHostAddress>
#include <QObject>
#include <QString>

class QTcpSocket;

// The admitted connections that are still open, with their peer addresses,
// counted per address and in all, and the limits on those counts. A
// connection counts from its admission until its socket is gone, so one in
// its TLS handshake, one not yet registered and one still closing count too.
class OpenConnections : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    // 0 turns a limit off.
    void setLimits(int maxPerAddress, int maxInAll);

    // Why one more connection from `address` would pass a limit, naming the
    // limit; empty when it may come.
    QString refusal(const QHostAddress &address) const;

    // Counts `socket` under `address` until the socket is destroyed.
    void add(QTcpSocket *socket, const QHostAddress &address);

    // Every open connection and the address it is counted under.
    const QHash<QTcpSocket *, QHostAddress> &addresses() const { return m_addresses; }
    qsizetype count() const { return m_addresses.size(); }
    int countFrom(const QHostAddress &address) const { return m_perAddress.value(address); }

private:
    void remove(QTcpSocket *socket);

    QHash<QTcpSocket *, QHostAddress> m_addresses;
    QHash<QHostAddress, int> m_perAddress;
    int m_maxPerAddress = 0;
    int m_maxInAll = 0;
};
