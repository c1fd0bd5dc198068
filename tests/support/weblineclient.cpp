/*
 * Wraps a QWebSocket and queues its incoming binary and text messages alike in m_lines as bytes,
 * text as UTF-8. nextLine() spins the event loop until the queue has an entry, then hands entries
 * out oldest first.
 */
#include "weblineclient.h"

#include <QSslConfiguration>
#include <QSslSocket>
#include <QTest>
#include <QUrl>

WebLineClient::WebLineClient(const QString &origin, QObject *parent)
    : QObject(parent)
    , m_socket(origin)
{
    connect(&m_socket, &QWebSocket::binaryMessageReceived, this,
            [this](const QByteArray &message) { m_lines.append(message); });
    connect(&m_socket, &QWebSocket::textMessageReceived, this,
            [this](const QString &message) { m_lines.append(message.toUtf8()); });
}

bool WebLineClient::open(quint16 port, const QString &caFile, int timeoutMs)
{
    // A CA file switches to wss and makes that file's certificates the only trusted CAs; without
    // one the default configuration stays.
    const QString scheme = caFile.isEmpty() ? QStringLiteral("ws") : QStringLiteral("wss");
    if (!caFile.isEmpty()) {
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.setCaCertificates(QSslCertificate::fromPath(caFile));
        m_socket.setSslConfiguration(tls);
    }
    m_socket.open(QUrl(QStringLiteral("%1://127.0.0.1:%2/ws").arg(scheme).arg(port)));
    // Waits only until the socket leaves the lookup and connecting states. It counts as success
    // only if the socket then reached ConnectedState, so a refused handshake returns false before
    // the time-out.
    return QTest::qWaitFor([this] { return m_socket.state() != QAbstractSocket::ConnectingState
                                           && m_socket.state() != QAbstractSocket::HostLookupState; },
                           timeoutMs)
           && isConnected();
}

void WebLineClient::send(const QByteArray &line)
{
    m_socket.sendBinaryMessage(line);
}

void WebLineClient::sendText(const QString &line)
{
    m_socket.sendTextMessage(line);
}

std::optional<QByteArray> WebLineClient::nextLine(int timeoutMs)
{
    if (!QTest::qWaitFor([this] { return !m_lines.isEmpty(); }, timeoutMs))
        return std::nullopt;
    return m_lines.takeFirst();
}

bool WebLineClient::waitForClosed(int timeoutMs)
{
    return QTest::qWaitFor([this] { return m_socket.state() == QAbstractSocket::UnconnectedState; }, timeoutMs);
}
