/*
 * Copies a file over a loopback TCP connection inside a local event loop. The sender refills its
 * queue from the file when it connects and after each write, and the receiver writes whatever
 * arrives into the target. The loop ends on the receiver's disconnect, a failed write or the time
 * limit. Only the disconnect path sets ok and the elapsed time.
 */
#include "plaincopy.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

namespace {

constexpr qint64 ChunkSize = 256 * 1024;
// Reading stops once 1 MiB (four chunks) waits to be written, so the file is never held in memory
// whole.
constexpr qint64 QueuedBytes = 4 * ChunkSize;
constexpr int TimeLimitMs = 600000;

} // namespace

PlainCopyResult plainCopy(const QString &source, const QString &target)
{
    PlainCopyResult result;
    QFile in(source);
    QFile out(target);
    if (!in.open(QIODevice::ReadOnly) || !out.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        // With the source open, the failure can only be the target's.
        result.error = in.isOpen() ? out.errorString() : in.errorString();
        return result;
    }
    QTcpServer server;
    if (!server.listen(QHostAddress::LocalHost, 0)) {
        result.error = server.errorString();
        return result;
    }

    QEventLoop loop;
    QTcpSocket sender;
    QTcpSocket *receiver = nullptr;
    QElapsedTimer clock;
    bool allRead = false;

    auto fail = [&](const QString &error) {
        result.error = error;
        loop.quit();
    };
    auto fill = [&] {
        while (!allRead && sender.bytesToWrite() < QueuedBytes) {
            const QByteArray chunk = in.read(ChunkSize);
            if (chunk.isEmpty()) {
                allRead = true;
                break;
            }
            sender.write(chunk);
        }
        // The disconnect waits until the file is read to its end and nothing remains queued, so
        // the close comes after the last byte.
        if (allRead && sender.bytesToWrite() == 0)
            sender.disconnectFromHost();
    };
    auto drain = [&] {
        const QByteArray data = receiver->readAll();
        if (out.write(data) != data.size())
            fail(out.errorString());
        result.bytes += data.size();
    };

    QObject::connect(&server, &QTcpServer::newConnection, &loop, [&] {
        receiver = server.nextPendingConnection();
        QObject::connect(receiver, &QTcpSocket::readyRead, &loop, drain);
        QObject::connect(receiver, &QTcpSocket::disconnected, &loop, [&] {
            // A last drain picks up data still buffered at the close.
            drain();
            out.close();
            result.elapsedNs = clock.nsecsElapsed();
            result.ok = result.error.isEmpty() && result.bytes == in.size();
            loop.quit();
        });
    });
    QObject::connect(&sender, &QTcpSocket::connected, &loop, fill);
    QObject::connect(&sender, &QTcpSocket::bytesWritten, &loop, fill);
    QTimer::singleShot(TimeLimitMs, &loop, [&] { fail(QStringLiteral("time limit reached")); });

    clock.start();
    sender.connectToHost(QHostAddress::LocalHost, server.serverPort());
    loop.exec();
    return result;
}
