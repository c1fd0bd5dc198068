/*
 * Runs the file transfers between two users. An offer stores the file's path in PendingFiles under
 * a number and sends a FileRequest whose header carries the file's name, cut to fit, and that
 * number. The receiving side listens on a file port and answers FileOpen with the name, the number
 * and the port's address and port. The offering side reads that answer, looks the path up by the
 * number and streams the file, releasing the number when sending ends. Each receiver and sender is
 * owned by this object and deleted after it reports its end. Progress lines and status-bar text go
 * to the window the transfer came through while it exists.
 */
#include "filetransfers.h"

#include "chatwindowbase.h"
#include "clientsettings.h"
#include "commands.h"
#include "filereceiver.h"
#include "filesender.h"
#include "prompts.h"
#include "serverlink.h"

#include <QLocale>
#include <QStatusBar>
#include <QTcpSocket>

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
    // The free room is the most a header may hold minus the header built with the name left empty.
    // For example, if the limit were 99 and the header without a name took 60, the name could have
    // 39 bytes.
    return MaxHeaderLength - headerLength(command, sender, recipient, extras);
}

} // namespace

// The main window is looked up each time a packet arrives, not here. FileRequest and FileOpen
// packets that arrive over the server link are answered over that same link.
FileTransfers::FileTransfers(ServerLink &serverLink, const ClientSettings &settings,
                             std::function<ChatWindowBase *()> mainWindow, QObject *parent)
    : QObject(parent)
    , m_serverLink(serverLink)
    , m_settings(settings)
    , m_mainWindow(std::move(mainWindow))
{
    connect(&serverLink, &ServerLink::fileRequestReceived, this, [this](const PacketRecord &record) {
        AcceptFile(record, m_mainWindow(),
                   [this](const QByteArray &command, const QByteArray &recipient, const QByteArray &body,
                          const QList<QByteArray> &extras) {
                       return m_serverLink.SendToServerWithExtra(command, recipient, body, extras)
                              == ServerLink::SendResult::Ok;
                   });
    });
    connect(&serverLink, &ServerLink::fileOpenReceived, this,
            [this](const PacketRecord &record) { SendFile(record, m_mainWindow()); });
}

int FileTransfers::serverLinkPort() const
{
    // When disconnected, this falls back to the configured port. AcceptFile listens one port below
    // it.
    return m_serverLink.isConnected() ? m_serverLink.socket().peerPort() : m_settings.Port;
}

void FileTransfers::RequestFileSend(const QString &recipient, const QString &path)
{
    offerFile(recipient, path,
              [this](const QByteArray &command, const QByteArray &recipient, const QByteArray &body,
                     const QList<QByteArray> &extras) {
                  return m_serverLink.SendToServerWithExtra(command, recipient, body, extras) == ServerLink::SendResult::Ok
                             ? Offer::Handled
                             : Offer::Failed;
              });
}

void FileTransfers::offerFile(const QString &recipient, const QString &path, const SendPacket &send)
{
    const QString name = FileTransfer::finalComponent(path);
    // This number travels with the offer and comes back in the FileOpen answer. SendFile uses it
    // to find this path and releases it once sending ends.
    const QByteArray number = QByteArray::number(PendingFiles.add(path));
    const QByteArray username = m_settings.Username.toUtf8();
    const QByteArray body = "Stai ricevendo il file " + name.toUtf8() + " da " + username + ".";
    // A long name would not fit the header; the body and the stream keep it whole.
    const qsizetype room = roomForName(Command::FileRequest, username, recipient.toUtf8(), {QByteArray(), number});
    const QByteArray headerName = FileTransfer::shortenedName(name, room).toUtf8();
    if (send(Command::FileRequest, recipient.toUtf8(), body, {headerName, number}) == Offer::Failed)
        Prompts::instance().message(tr("Richiesta invio file non riuscita."));
}

void FileTransfers::AcceptFile(const PacketRecord &record, ChatWindowBase *progressWindow, const ReplyPath &reply)
{
    const QString sender = QString::fromUtf8(record.at(PacketField::Sender));
    // The receiver is a child of this object. It is deleted right here if listening fails, and
    // otherwise by its finished handler.
    auto *receiver = new FileReceiver(m_settings.FileDir, sender, this);
    const QHostAddress address = m_serverLink.socket().localAddress();
    // A null local address means the server link has no connection. The port is clamped to at
    // least 1, so a server port of 1 still gives 1 rather than 0.
    if (address.isNull() || !receiver->listen(address, quint16(qMax(serverLinkPort() - 1, 1)))) {
        Prompts::instance().error(tr("Impossibile aprire la porta per ricevere il file: ")
                                  + (address.isNull() ? tr("nessun collegamento al server") : receiver->errorString()));
        delete receiver;
        return;
    }

    // The QPointer turns null when the window is destroyed, so later progress goes to the main
    // window instead.
    const QPointer<ChatWindowBase> window(progressWindow);
    connect(receiver, &FileReceiver::started, this, [this, window](const QString &name, const QString &user) {
        appendProgress(window, Progress::Start, name, user);
    });
    connect(receiver, &FileReceiver::progress, this, [this, window](qint64 bytes) {
        showStatus(window, tr("Ricezione file: %1").arg(sizeText(bytes)));
    });
    connect(receiver, &FileReceiver::finished, this,
            [this, window, receiver](FileReceiver::Outcome outcome, const QString &name, const QString &user) {
                // deleteLater, not delete, because the receiver is still emitting this signal. It
                // also keeps errorString readable a few lines below.
                receiver->deleteLater();
                // CannotCreate shows a message and writes no progress line. Failed writes a
                // failure line and then End. Any other outcome writes End only.
                if (outcome == FileReceiver::Outcome::CannotCreate) {
                    Prompts::instance().message(tr("Impossibile scrivere il file <b>") + name + tr("</b>: ")
                                                + receiver->errorString());
                    return;
                }
                if (outcome == FileReceiver::Outcome::Failed)
                    appendProgress(window, Progress::ReceivingFailed, name, user);
                appendProgress(window, Progress::End, name, user);
            });

    const QByteArray username = m_settings.Username.toUtf8();
    // Extra 1 of the offer is its pending number, sent back unchanged so the offering side can
    // find its path.
    const QByteArray number = extraField(record, 1);
    const QByteArray addressText = receiver->address().toString().toUtf8();
    const QByteArray portText = QByteArray::number(receiver->port());
    // The answer carries more fields than the offer: cut the name again if it must.
    const qsizetype room = roomForName(Command::FileOpen, username, record.at(PacketField::Sender),
                                       {QByteArray(), number, addressText, portText});
    const QByteArray name = FileTransfer::shortenedName(QString::fromUtf8(extraField(record, 0)), room).toUtf8();
    const QByteArray body = "Invio file accettato da " + username + ".";
    if (!reply(Command::FileOpen, record.at(PacketField::Sender), body, {name, number, addressText, portText}))
        Prompts::instance().message(tr("Invio di \"accettazione file\" non riuscita."));
}

void FileTransfers::SendFile(const PacketRecord &record, ChatWindowBase *progressWindow)
{
    const QPointer<ChatWindowBase> window(progressWindow);
    const QString name = QString::fromUtf8(extraField(record, 0));
    const QString user = QString::fromUtf8(record.at(PacketField::Sender));
    appendProgress(window, Progress::Start, name, user);

    // Both the number and the port must parse. The number must map to a stored path, and the port
    // must lie in 1 to 65535 before it is narrowed to quint16.
    bool numberOk = false;
    bool portOk = false;
    const int number = extraField(record, 1).toInt(&numberOk);
    const int port = extraField(record, 3).toInt(&portOk);
    const QString path = numberOk ? PendingFiles.path(number) : QString();
    if (path.isEmpty() || !portOk || port <= 0 || port > 65535) {
        Prompts::instance().error(tr("Risposta all'invio del file non valida: trasferimento %1, porta %2")
                                      .arg(QString::fromUtf8(extraField(record, 1)), QString::fromUtf8(extraField(record, 3))));
        return;
    }

    auto *sender = new FileSender(path, m_settings.Username, this);
    // A failed connection deletes the sender and shows the error only.
    connect(sender, &FileSender::connectFailed, this, [sender](const QString &error) {
        sender->deleteLater();
        Prompts::instance().error(error);
    });
    connect(sender, &FileSender::progress, this,
            [this, window](qint64 sent, qint64 total, int percent, double bytesPerSecond) {
                showStatus(window, tr("Invio file: %1 di %2 (%3%), %4/s")
                                       .arg(sizeText(sent), sizeText(total))
                                       .arg(percent)
                                       .arg(sizeText(qint64(bytesPerSecond))));
            });
    // The number and name are captured by value, so the handler can release the pending entry and
    // write the End line after this call has returned.
    connect(sender, &FileSender::finished, this, [this, window, sender, number, name, user](bool ok) {
        sender->deleteLater();
        if (!ok)
            appendProgress(window, Progress::SendingFailed, name, user);
        PendingFiles.release(number);
        appendProgress(window, Progress::End, name, user);
    });
    // Extra 2 is the address text the receiving side listened on.
    sender->start(QString::fromUtf8(extraField(record, 2)), quint16(port));
}

void FileTransfers::appendProgress(const QPointer<ChatWindowBase> &window, Progress event, const QString &name,
                                   const QString &user)
{
    // When neither the window nor a main window exists, the line is dropped.
    if (ChatWindowBase *target = progressTarget(window))
        target->AppendMessage(FileTransfer::ProgressPrefix, FileTransfer::progressBody(event, name, user));
}

void FileTransfers::showStatus(const QPointer<ChatWindowBase> &window, const QString &text)
{
    if (ChatWindowBase *target = progressTarget(window))
        target->statusBar()->showMessage(text);
}

ChatWindowBase *FileTransfers::progressTarget(const QPointer<ChatWindowBase> &window) const
{
    // A QPointer tests false once its window is destroyed. m_mainWindow may itself return null,
    // which callers check.
    return window ? window.data() : m_mainWindow();
}
