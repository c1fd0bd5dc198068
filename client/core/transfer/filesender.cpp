/*
 * Sends one file over TCP. start arms a single-shot timeout and connects. On connection,
 * beginStream opens the file, writes the three header lines and calls fill, which runs again on
 * every bytesWritten to top the socket's queue up from the file. Once the whole file has been read
 * and the queue has emptied, the sender disconnects, and the disconnected signal ends the transfer
 * as a success only if m_allWritten is set. Failures before the connection emit connectFailed;
 * later ones go through finish, which m_done lets run only once.
 */
#include "filesender.h"

#include "filetransfer.h"

#include <QTcpSocket>
#include <QTimer>

namespace {

constexpr qint64 ChunkSize = 256 * 1024;
// Keep this much queued in the socket so it never runs dry between chunks.
constexpr qint64 QueuedBytes = 4 * ChunkSize;

} // namespace

FileSender::FileSender(const QString &path, const QString &username, QObject *parent)
    : QObject(parent)
    , m_fileName(FileTransfer::finalComponent(path))
    , m_username(username)
    , m_file(path)
    , m_socket(new QTcpSocket(this))
    , m_connectTimer(new QTimer(this))
{
    m_connectTimer->setSingleShot(true);
    m_connectTimer->setInterval(ConnectTimeoutMs);
    // Fires only when connected never came. Setting m_done keeps an errorOccurred caused by the
    // abort from emitting connectFailed a second time.
    connect(m_connectTimer, &QTimer::timeout, this, [this] {
        m_socket->abort();
        m_errorString = tr("Connection timed out");
        m_done = true;
        emit connectFailed(m_errorString);
    });
    connect(m_socket, &QTcpSocket::connected, this, &FileSender::beginStream);
    connect(m_socket, &QTcpSocket::bytesWritten, this, &FileSender::fill);
    connect(m_socket, &QTcpSocket::disconnected, this, [this] { finish(m_allWritten); });
    connect(m_socket, &QTcpSocket::errorOccurred, this, [this] {
        m_errorString = m_socket->errorString();
        // After the connection, errors end the transfer through finish; before it, they count as a
        // failed connection.
        if (m_connected) {
            finish(false);
        } else if (!m_done) {
            m_connectTimer->stop();
            m_done = true;
            emit connectFailed(m_errorString);
        }
    });
}

void FileSender::start(const QString &host, quint16 port)
{
    m_connectTimer->start();
    m_socket->connectToHost(host, port);
}

void FileSender::beginStream()
{
    m_connectTimer->stop();
    m_connected = true;
    m_sinceStart.start();
    m_sinceProgress.start();
    if (!m_file.open(QIODevice::ReadOnly)) {
        m_errorString = m_file.errorString();
        finish(false);
        return;
    }
    QByteArray header;
    // The header lines follow the stream format that FileReceiver::readGreeting parses.
    header += FileTransfer::StreamMarker + "\r\n";
    header += m_username.toUtf8() + "\r\n";
    header += m_fileName.toUtf8() + "\r\n";
    m_socket->write(header);
    fill();
}

void FileSender::fill()
{
    if (m_done || !m_file.isOpen())
        return;
    // Example: with an empty queue, four chunks are read and queued. Each later bytesWritten adds
    // chunks until at least QueuedBytes are waiting again.
    while (!m_allWritten && m_socket->bytesToWrite() < QueuedBytes) {
        const QByteArray chunk = m_file.read(ChunkSize);
        if (chunk.isEmpty()) {
            // An empty read before the end of the file is a read error. At the end it means the
            // whole file is queued, so an empty file sends only the header.
            if (!m_file.atEnd()) {
                m_errorString = m_file.errorString();
                finish(false);
                return;
            }
            m_allWritten = true;
            break;
        }
        if (m_socket->write(chunk) != chunk.size()) {
            m_errorString = m_socket->errorString();
            finish(false);
            return;
        }
    }
    if (m_sinceProgress.elapsed() >= FileTransfer::ProgressIntervalMs) {
        m_sinceProgress.restart();
        reportProgress();
    }
    // Closing waits for the queued bytes, then the receiver sees the end of the file.
    if (m_allWritten && m_socket->bytesToWrite() == 0)
        m_socket->disconnectFromHost();
}

void FileSender::finish(bool ok)
{
    if (m_done)
        return;
    m_done = true;
    m_connectTimer->stop();
    if (ok)
        reportProgress();
    m_file.close();
    m_socket->disconnect(this);
    if (m_socket->state() != QAbstractSocket::UnconnectedState)
        ok ? m_socket->disconnectFromHost() : m_socket->abort();
    emit finished(ok);
}

void FileSender::reportProgress()
{
    const qint64 total = m_file.size();
    // Sent bytes are the file position minus what is still queued. Example: position 1,048,576
    // with 262,144 queued gives 786,432. Queued header bytes can push this below zero, hence qMax.
    const qint64 sent = qMax<qint64>(0, m_file.pos() - m_socket->bytesToWrite());
    // An empty file counts as 100%, which avoids a division by zero.
    const int percent = total > 0 ? int(sent * 100 / total) : 100;
    // At least 1 ms, so the speed is never divided by zero.
    const qint64 elapsedMs = qMax<qint64>(1, m_sinceStart.elapsed());
    emit progress(sent, total, percent, sent * 1000.0 / elapsedMs);
}
