#pragma once

#include "filetransfer.h"
#include "packet.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>

class ChatWindowBase;
class ServerLink;
struct ClientSettings;

// The connection manager's file transfers: offers through the server or over
// a private chat's link, the answer that opens a file port, and the sending
// after the answer. Progress lines go to the chat window the offer came
// through, or to the main chat window once that window has closed; the
// window's status bar follows the bytes meanwhile.
class FileTransfers : public QObject
{
    Q_OBJECT

public:
    enum class Offer { Handled, Failed };
    // Writes one packet to the other user on the path the offer travels.
    using SendPacket = std::function<Offer(const QByteArray &command, const QByteArray &recipient,
                                           const QByteArray &body, const QList<QByteArray> &extras)>;
    using ReplyPath = std::function<bool(const QByteArray &command, const QByteArray &recipient,
                                         const QByteArray &body, const QList<QByteArray> &extras)>;

    // `mainWindow` finds the main chat window, which comes into being after the manager.
    FileTransfers(ServerLink &serverLink, const ClientSettings &settings,
                  std::function<ChatWindowBase *()> mainWindow, QObject *parent = nullptr);

    void RequestFileSend(const QString &recipient, const QString &path);
    // Stores the offer and sends its FileRequest with `send`.
    void offerFile(const QString &recipient, const QString &path, const SendPacket &send);

    // Opens a file port for the offer in `record` and answers FileOpen on `reply`.
    void AcceptFile(const PacketRecord &record, ChatWindowBase *progressWindow, const ReplyPath &reply);
    // Streams the offered file to the file port named in the FileOpen `record`.
    void SendFile(const PacketRecord &record, ChatWindowBase *progressWindow);

    // The port of the server link, from which the chat and file ports are derived.
    int serverLinkPort() const;

    PendingFileList PendingFiles;

private:
    void appendProgress(const QPointer<ChatWindowBase> &window, FileTransfer::Progress event, const QString &name,
                        const QString &user);
    void showStatus(const QPointer<ChatWindowBase> &window, const QString &text);
    // The window itself while it is open, the main chat window after it has closed.
    ChatWindowBase *progressTarget(const QPointer<ChatWindowBase> &window) const;

    ServerLink &m_serverLink;
    const ClientSettings &m_settings;
    std::function<ChatWindowBase *()> m_mainWindow;
};
