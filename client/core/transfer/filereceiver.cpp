/*
 * Runs the receiving end of one file transfer. Each incoming connection first sits in m_greetings
 * with its unread bytes, and readGreeting runs on every readyRead, on disconnect and once when the
 * connection is served, until the marker line and two fields have arrived. The first connection
 * whose sender matches and whose file name is usable becomes the single transfer. startTransfer
 * closes the server, drops the other greetings, writes any bytes that came with the header, and
 * from then on receive appends each readyRead to the file. finish ends it; m_done lets it run only
 * once, whichever signal or failure gets there first.
 */
#include "filereceiver.h"

#include "filetransfer.h"
#include "portplan.h"

#include <QDir>
#include <QTcpServer>
#include <QTcpSocket>

namespace {

// Header lines are a few bytes; a line this long is not a file header.
constexpr qsizetype MaxGreetingLine = 64 * 1024;

} // namespace

FileReceiver::FileReceiver(const QString &fileDir, const QString &expectedSender, QObject *parent)
    : QObject(parent)
    , m_fileDir(fileDir)
    , m_expectedSender(expectedSender)
    , m_server(new QTcpServer(this))
{
    // One newConnection signal may stand for several pending sockets, which is why
    // acceptConnections drains the queue rather than taking a single one.
    connect(m_server, &QTcpServer::newConnection, this, &FileReceiver::acceptConnections);
}

FileReceiver::~FileReceiver() = default;

bool FileReceiver::listen(const QHostAddress &address, quint16 preferredPort)
{
    if (PortPlan::listenFromPort(*m_server, address, preferredPort))
        return true;
    // The server's own error text is kept so the caller can show it through errorString.
    m_errorString = m_server->errorString();
    return false;
}

QHostAddress FileReceiver::address() const
{
    return m_server->serverAddress();
}

quint16 FileReceiver::port() const
{
    return m_server->serverPort();
}

void FileReceiver::acceptConnections()
{
    // nextPendingConnection returns null once the queue is empty, which ends the loop.
    while (QTcpSocket *connection = m_server->nextPendingConnection())
        serveConnection(connection);
}

void FileReceiver::serveConnection(QTcpSocket *connection)
{
    // Reparenting makes the receiver own sockets passed in from outside as well, so they are
    // destroyed with it.
    connection->setParent(this);
    m_greetings.insert(connection, Greeting());
    connect(connection, &QTcpSocket::readyRead, this, [this, connection] { readGreeting(connection); });
    connect(connection, &QTcpSocket::disconnected, this, [this, connection] {
        readGreeting(connection); // a short stream may end with its last bytes
        // remove returns 0 when readGreeting has already erased the entry, having started a
        // transfer or rejected the connection and scheduled its deletion, so the socket is not
        // scheduled twice.
        if (m_greetings.remove(connection))
            connection->deleteLater();
    });
    // A socket handed in through serveConnection may already hold buffered bytes, and no readyRead
    // would announce them.
    readGreeting(connection);
}

void FileReceiver::readGreeting(QTcpSocket *connection)
{
    auto greeting = m_greetings.find(connection);
    // Once the entry is erased, late signals for this socket find nothing and do nothing.
    if (greeting == m_greetings.end())
        return;
    greeting->buffer += connection->readAll();

    qsizetype end;
    // Example: the buffer "x\r\nInvio File\r\nanna\r\nfoto.png\r\nDATA". "x" is skipped because no
    // marker has been seen yet, "Invio File" sets markerSeen, and "anna" and "foto.png" fill the
    // fields. "DATA" is left as the first bytes of the file.
    while ((end = greeting->buffer.indexOf('\n')) >= 0) {
        QByteArray line = greeting->buffer.left(end);
        if (line.endsWith('\r'))
            line.chop(1);
        greeting->buffer.remove(0, end + 1);
        if (!greeting->markerSeen) {
            // Lines before the marker are discarded, and the marker line itself is never stored as
            // a field.
            greeting->markerSeen = line == FileTransfer::StreamMarker;
            continue;
        }
        greeting->fields.append(line);
        if (greeting->fields.size() < 2)
            continue;

        const QString sender = QString::fromUtf8(greeting->fields.at(0));
        const QString fileName = FileTransfer::safeReceivedName(QString::fromUtf8(greeting->fields.at(1)));
        // The remaining bytes are copied out before erase, which invalidates the iterator
        // `greeting`.
        const QByteArray firstBytes = greeting->buffer;
        m_greetings.erase(greeting);
        // An empty fileName means safeReceivedName refused the name: it was empty, "." or "..".
        if (sender != m_expectedSender || fileName.isEmpty()) {
            // Not the offer this port was opened for: nothing is written, the port keeps listening.
            connection->abort();
            connection->deleteLater();
            return;
        }
        m_fileName = fileName;
        startTransfer(connection, fileName, firstBytes);
        return;
    }
    // Only the unfinished line is left in the buffer here. Once it passes MaxGreetingLine bytes,
    // the connection is closed and forgotten.
    if (greeting->buffer.size() > MaxGreetingLine) {
        m_greetings.erase(greeting);
        connection->abort();
        connection->deleteLater();
    }
}

void FileReceiver::startTransfer(QTcpSocket *connection, const QString &fileName, const QByteArray &firstBytes)
{
    // One transfer per port: nobody else gets in from now on.
    m_server->close();
    // Connections still sending their header are closed, because the port serves only this
    // transfer.
    dropGreetings();
    // Removes the greeting handlers, so readGreeting no longer runs for this socket.
    connection->disconnect(this);
    m_transfer = connection;
    emit started(fileName, m_expectedSender);

    m_file.setFileName(QDir(m_fileDir).filePath(fileName));
    // Truncate means an existing file of the same name in the folder is overwritten.
    if (!m_file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        m_errorString = m_file.errorString();
        connection->abort();
        finish(Outcome::CannotCreate);
        return;
    }
    connect(connection, &QTcpSocket::readyRead, this, &FileReceiver::receive);
    connect(connection, &QTcpSocket::disconnected, this, [this] {
        // Drains bytes that arrived together with the close before the outcome is fixed.
        receive();
        finish(Outcome::Complete);
    });
    connect(connection, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError error) {
        if (error == QAbstractSocket::RemoteHostClosedError)
            return; // the normal end of the stream; disconnected follows
        receive();
        m_errorString = m_transfer->errorString();
        finish(Outcome::Failed);
    });

    // The progress clock starts here, so the first progress signal comes after ProgressIntervalMs.
    m_sinceProgress.start();
    if (!firstBytes.isEmpty() && m_file.write(firstBytes) != firstBytes.size()) {
        m_errorString = m_file.errorString();
        finish(Outcome::Failed);
        return;
    }
    m_received = firstBytes.size();
    receive();
    // When the header was completed by the disconnected handler, the socket is already closed and
    // will not signal again, so the transfer ends here; m_done is already set if receive failed.
    if (!m_done && m_transfer->state() == QAbstractSocket::UnconnectedState)
        finish(Outcome::Complete);
}

void FileReceiver::receive()
{
    if (m_done || !m_transfer)
        return;
    const QByteArray data = m_transfer->readAll();
    if (data.isEmpty())
        return;
    if (m_file.write(data) != data.size()) {
        m_errorString = m_file.errorString();
        finish(Outcome::Failed);
        return;
    }
    m_received += data.size();
    // Progress is emitted at most once per interval; finish emits the final count.
    if (m_sinceProgress.elapsed() >= FileTransfer::ProgressIntervalMs) {
        m_sinceProgress.restart();
        emit progress(m_received);
    }
}

void FileReceiver::finish(Outcome outcome)
{
    if (m_done)
        return;
    m_done = true;
    // A failed flush turns Complete into Failed, while an earlier failure keeps its own error
    // text.
    if (m_file.isOpen() && !m_file.flush() && outcome == Outcome::Complete) {
        m_errorString = m_file.errorString();
        outcome = Outcome::Failed;
    }
    m_file.close();
    if (m_transfer) {
        // The handlers are disconnected first so that abort cannot call back into receive or
        // finish.
        m_transfer->disconnect(this);
        m_transfer->abort();
        m_transfer->deleteLater();
    }
    // CannotCreate wrote nothing, so it reports no byte count.
    if (outcome != Outcome::CannotCreate)
        emit progress(m_received);
    emit finished(outcome, m_fileName, m_expectedSender);
}

void FileReceiver::dropGreetings()
{
    for (auto it = m_greetings.cbegin(); it != m_greetings.cend(); ++it) {
        // Each socket still sending its header loses its handlers before it is aborted, so the
        // abort cannot reach readGreeting.
        it.key()->disconnect(this);
        it.key()->abort();
        it.key()->deleteLater();
    }
    m_greetings.clear();
}
