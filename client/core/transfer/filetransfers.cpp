/*
 * Carries a file transfer between two clients through packets that the caller's SendPacket
 * functions write. offerFile stores the path in PendingFiles and sends FileRequest with the name
 * and the transfer number. AcceptFile, on the other client, opens a FileReceiver and answers
 * FileOpen with the name, the number, and its address and port. SendFile, back on the offering
 * client, finds the path by the number and starts a FileSender towards that port. Signals from
 * receivers and senders become chat lines through tellEvent and TransferProgress updates, each
 * tagged with the chat the packet came through.
 */
#include "filetransfers.h"

#include "clientsettings.h"
#include "commands.h"
#include "filereceiver.h"
#include "filesender.h"
#include "portplan.h"
#include "prompts.h"

#include <QHostAddress>
#include <QLocale>

using FileTransfer::Progress;

namespace {

QString sizeText(qint64 bytes)
{
    return QLocale().formattedDataSize(bytes);
}

// The Extra fields that `command` would carry with `name` left out, so the
// name can be cut to what the two-digit header length leaves for it.
qsizetype roomForName(const QByteArray &command, const QByteArray &sender, const QByteArray &recipient,
                      QList<QByteArray> extras)
{
    // The name's own field is passed empty, so the difference is the room left for the name's
    // bytes.
    return MaxHeaderLength - headerLength(command, sender, recipient, extras);
}

} // namespace

QString TransferProgress::statusText() const
{
    // Receiving knows no total size, so only the byte count is shown.
    if (direction == Direction::Receiving)
        return FileTransfers::tr("Ricezione file: %1").arg(sizeText(bytes));
    return FileTransfers::tr("Invio file: %1 di %2 (%3%), %4/s")
        .arg(sizeText(bytes), sizeText(totalBytes))
        .arg(percent)
        .arg(sizeText(qint64(bytesPerSecond)));
}

FileTransfers::FileTransfers(const PortPlan &ports, const ClientSettings &settings, QObject *parent)
    : QObject(parent)
    , m_ports(ports)
    , m_settings(settings)
{
}

void FileTransfers::offerFile(const QString &recipient, const QString &path, const SendPacket &send)
{
    const QString name = FileTransfer::finalComponent(path);
    // The slot index becomes the transfer number, which the answer echoes back.
    const QByteArray number = QByteArray::number(PendingFiles.add(path));
    const QByteArray username = m_settings.Username.toUtf8();
    const QByteArray body = "Stai ricevendo il file " + name.toUtf8() + " da " + username + ".";
    // A long name would not fit the header; the body and the stream keep it whole.
    const qsizetype room = roomForName(Command::FileRequest, username, recipient.toUtf8(), {QByteArray(), number});
    // Only the header copy of the name is shortened, using the room computed from the other
    // fields.
    const QByteArray headerName = FileTransfer::shortenedName(name, room).toUtf8();
    // Only the Failed result of send is reported to the user.
    if (send(Command::FileRequest, recipient.toUtf8(), body, {headerName, number}) == Offer::Failed)
        Prompts::instance().message(tr("Richiesta invio file non riuscita."));
}

void FileTransfers::AcceptFile(const PacketRecord &record, int chat, const SendPacket &reply)
{
    const QString sender = QString::fromUtf8(record.at(PacketField::Sender));
    auto *receiver = new FileReceiver(m_settings.FileDir, sender, this);
    const QHostAddress address = m_ports.localAddress();
    // A null local address is reported as having no link to the server. listen may take a port
    // above the preferred one.
    if (address.isNull() || !receiver->listen(address, m_ports.filePort())) {
        Prompts::instance().error(tr("Impossibile aprire la porta per ricevere il file: ")
                                  + (address.isNull() ? tr("nessun collegamento al server") : receiver->errorString()));
        // The receiver never listened and no signal is connected yet, so it is deleted at once.
        delete receiver;
        return;
    }

    connect(receiver, &FileReceiver::started, this,
            [this, chat](const QString &name, const QString &user) { tellEvent(chat, Progress::Start, name, user); });
    connect(receiver, &FileReceiver::progress, this, [this, chat](qint64 bytes) {
        emit progress({chat, TransferProgress::Direction::Receiving, bytes, 0, 0, 0});
    });
    connect(receiver, &FileReceiver::finished, this,
            [this, chat, receiver](FileReceiver::Outcome outcome, const QString &name, const QString &user) {
                // deleteLater, because this runs inside the receiver's own signal; errorString
                // below is still readable.
                receiver->deleteLater();
                if (outcome == FileReceiver::Outcome::CannotCreate) {
                    Prompts::instance().message(tr("Impossibile scrivere il file <b>") + name + tr("</b>: ")
                                                + receiver->errorString());
                    return;
                }
                // A failure is told as ReceivingFailed followed by End; CannotCreate tells
                // neither.
                if (outcome == FileReceiver::Outcome::Failed)
                    tellEvent(chat, Progress::ReceivingFailed, name, user);
                tellEvent(chat, Progress::End, name, user);
            });

    const QByteArray username = m_settings.Username.toUtf8();
    // The offer's transfer number goes back unchanged so that SendFile can find the stored path.
    const QByteArray number = extraField(record, 1);
    // The address and port are those actually bound, which may differ from filePort.
    const QByteArray addressText = receiver->address().toString().toUtf8();
    const QByteArray portText = QByteArray::number(receiver->port());
    // The answer carries more fields than the offer: cut the name again if it must.
    const qsizetype room = roomForName(Command::FileOpen, username, record.at(PacketField::Sender),
                                       {QByteArray(), number, addressText, portText});
    const QByteArray name = FileTransfer::shortenedName(QString::fromUtf8(extraField(record, 0)), room).toUtf8();
    const QByteArray body = "Invio file accettato da " + username + ".";
    if (reply(Command::FileOpen, record.at(PacketField::Sender), body, {name, number, addressText, portText})
        == Offer::Failed)
        Prompts::instance().message(tr("Invio di \"accettazione file\" non riuscita."));
}

void FileTransfers::SendFile(const PacketRecord &record, int chat)
{
    const QString name = QString::fromUtf8(extraField(record, 0));
    const QString user = QString::fromUtf8(record.at(PacketField::Sender));
    // The start is told before the answer is checked, so even a refused answer shows it.
    tellEvent(chat, Progress::Start, name, user);

    bool numberOk = false;
    bool portOk = false;
    // FileOpen extras: 0 the name, 1 the transfer number, 2 the address, 3 the port.
    const int number = extraField(record, 1).toInt(&numberOk);
    const int port = extraField(record, 3).toInt(&portOk);
    const QString path = numberOk ? PendingFiles.path(number) : QString();
    // The port must fit in a quint16 and not be 0, and the number must name a stored offer.
    if (path.isEmpty() || !portOk || port <= 0 || port > 65535) {
        Prompts::instance().error(tr("Risposta all'invio del file non valida: trasferimento %1, porta %2")
                                      .arg(QString::fromUtf8(extraField(record, 1)), QString::fromUtf8(extraField(record, 3))));
        return;
    }

    auto *sender = new FileSender(path, m_settings.Username, this);
    connect(sender, &FileSender::connectFailed, this, [sender](const QString &error) {
        sender->deleteLater();
        Prompts::instance().error(error);
    });
    connect(sender, &FileSender::progress, this,
            [this, chat](qint64 sent, qint64 total, int percent, double bytesPerSecond) {
                emit progress({chat, TransferProgress::Direction::Sending, sent, total, percent, bytesPerSecond});
            });
    connect(sender, &FileSender::finished, this, [this, chat, sender, number, name, user](bool ok) {
        sender->deleteLater();
        if (!ok)
            tellEvent(chat, Progress::SendingFailed, name, user);
        // The slot is freed after any attempt, successful or not, so a later offer can reuse the
        // number.
        PendingFiles.release(number);
        tellEvent(chat, Progress::End, name, user);
    });
    // extraField(record, 2) is the receiver's address as text.
    sender->start(QString::fromUtf8(extraField(record, 2)), quint16(port));
}

void FileTransfers::tellEvent(int chat, Progress event, const QString &name, const QString &user)
{
    emit lineArrived(ChatLine::now(ChatLine::Kind::TransferEvent, user, user, m_settings.Username,
                                   FileTransfer::progressBody(event, name, user), false, chat));
}
