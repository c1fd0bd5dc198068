#pragma once

#include <QSslConfiguration>
#include <QTcpServer>

#include <optional>

// The one place the server's sockets are made. A listener for plain
// connections hands out QTcpSockets; one given a TLS configuration hands out
// QSslSockets that carry it but have not begun their handshake, so that the
// core can look at the peer's address before a byte is exchanged.
class ConnectionListener : public QTcpServer
{
    Q_OBJECT

public:
    explicit ConnectionListener(QObject *parent = nullptr);

    void setTlsConfiguration(const std::optional<QSslConfiguration> &configuration);
    bool isTls() const { return m_tls.has_value(); }
    // Plain connections write straight to the kernel (DirectTcpSocket), for
    // peers whose writes go through Qt rather than the session's own calls.
    void setDirectWrites(bool direct) { m_directWrites = direct; }

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    std::optional<QSslConfiguration> m_tls;
    bool m_directWrites = false;
};
