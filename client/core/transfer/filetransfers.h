#pragma once

#include "chatline.h"
#include "filetransfer.h"
#include "packet.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>

#include <functional>

class PortPlan;
struct ClientSettings;

// How far one transfer has got, for a window's status bar.
struct TransferProgress
{
    enum class Direction { Receiving, Sending };

    int chat = ChatLine::ServerChat; // the chat the offer came through
    Direction direction = Direction::Receiving;
    qint64 bytes = 0;
    qint64 totalBytes = 0; // unknown (0) while receiving
    int percent = 0;
    double bytesPerSecond = 0;

    // "Ricezione file: 1,5 MB" or "Invio file: 1,5 MB di 3 MB (50%), 700 kB/s".
    QString statusText() const;
};

// The client's file transfers: offers through the server or over a private
// chat's link, the answer that opens a file port, and the sending after the
// answer. Every offer and transfer is told with the chat it came through;
// the events of a transfer come out as ChatLines, its bytes as progress.
class FileTransfers : public QObject
{
    Q_OBJECT

public:
    enum class Offer { Handled, Failed };
    // Writes one packet to the other user on the path the offer travels.
    using SendPacket = std::function<Offer(const QByteArray &command, const QByteArray &recipient,
                                           const QByteArray &body, const QList<QByteArray> &extras)>;

    FileTransfers(const PortPlan &ports, const ClientSettings &settings, QObject *parent = nullptr);

    // Stores the offer and sends its FileRequest with `send`.
    void offerFile(const QString &recipient, const QString &path, const SendPacket &send);
    // Opens a file port for the offer in `record` and answers FileOpen with `reply`.
    void AcceptFile(const PacketRecord &record, int chat, const SendPacket &reply);
    // Streams the offered file to the file port named in the FileOpen `record`.
    void SendFile(const PacketRecord &record, int chat);

    PendingFileList PendingFiles;

signals:
    void lineArrived(const ChatLine &line);
    void progress(const TransferProgress &progress);

private:
    void tellEvent(int chat, FileTransfer::Progress event, const QString &name, const QString &user);

    const PortPlan &m_ports;
    const ClientSettings &m_settings;
};
