/*
 * Wraps a QSslSocket as a line-oriented test client. Each readyRead passes the new bytes through
 * LineReader into a queue of complete lines, which nextLine() waits on and readAllLines() drains.
 * Every wait goes through QTest::qWaitFor, so the event loop keeps running and readyRead can fill
 * the queue while a test waits.
 */
#include "lineclient.h"

#include <QHostAddress>
#include <QSslCertificate>
#include <QTest>

#include <utility>

LineClient::LineClient(QObject *parent)
    : QObject(parent)
{
    connect(&m_socket, &QIODevice::readyRead, this, &LineClient::takeLines);
}

bool LineClient::connectTo(quint16 port, int timeoutMs)
{
    m_socket.connectToHost(QHostAddress::LocalHost, port);
    // The wait ends once the attempt settles either way, so a refused connection returns false at
    // once rather than after the whole time-out.
    return QTest::qWaitFor([this] { return m_socket.state() == QAbstractSocket::ConnectedState
                                        || m_socket.state() == QAbstractSocket::UnconnectedState; },
                           timeoutMs)
        && isConnected();
}

bool LineClient::connectEncrypted(quint16 port, const QString &caFile, int timeoutMs)
{
    QSslConfiguration configuration = m_socket.sslConfiguration();
    configuration.setCaCertificates(QSslCertificate::fromPath(caFile));
    m_socket.setSslConfiguration(configuration);
    m_socket.connectToHostEncrypted(QStringLiteral("127.0.0.1"), port);
    // Unconnected ends the wait early when the connection or its handshake fails.
    return QTest::qWaitFor([this] { return m_socket.isEncrypted() || m_socket.state() == QAbstractSocket::UnconnectedState; },
                           timeoutMs)
        && m_socket.isEncrypted();
}

void LineClient::send(const QByteArray &line)
{
    sendRaw(line + "\r\n");
}

void LineClient::sendRaw(const QByteArray &bytes)
{
    m_socket.write(bytes);
    m_socket.flush();
}

std::optional<QByteArray> LineClient::nextLine(int timeoutMs)
{
    if (!QTest::qWaitFor([this] { return !m_lines.isEmpty(); }, timeoutMs))
        return std::nullopt;
    return m_lines.takeFirst();
}

QList<QByteArray> LineClient::readAllLines()
{
    // Bytes still buffered in the socket are pulled first, since their readyRead may not have been
    // delivered yet.
    takeLines();
    return std::exchange(m_lines, {});
}

bool LineClient::waitForClosed(int timeoutMs)
{
    return QTest::qWaitFor([this] { return m_socket.state() == QAbstractSocket::UnconnectedState; }, timeoutMs);
}

void LineClient::close()
{
    m_socket.disconnectFromHost();
}

void LineClient::takeLines()
{
    m_reader.append(m_socket.readAll(), m_lines);
}
