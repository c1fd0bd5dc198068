#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QMetaType>
#include <QObject>
#include <QString>

// One line the user sees, as data: what the view renders, what notifications
// announce and what the history keeps. Nothing here is HTML; the page's
// markup is made from it by chatLineHtml.
struct ChatLine
{
    Q_GADGET

public:
    enum class Kind {
        Chat,           // a public line of another user through the server
        PrivateMessage, // a "Messaggio" through the server
        PrivateChat,    // a line of the peer in a private chat
        Connection,     // the server's greeting, with who is connected
        Disconnection,  // the server's farewell
        ServerMessage,  // an "Errore" from the server or a peer
        TransferNotice, // the other user's word on a file offer ("Invio file accettato da ...")
        TransferEvent,  // a transfer begun, failed or ended, as this client saw it
        OwnLine,        // the user's own line in a private chat
        Undelivered,    // a line of the user that could not be sent
        ScrollbackNote, // this client's word on the lines from before the connection: a heading, or that some were lost
        DeliveryNotice, // the server's word on a private message to a name not connected: it waits, or is lost
        // Requests shown in a box rather than in a conversation:
        ChatRequest, // another user invites to a private chat
        FileOffer,   // another user offers a file
    };
    Q_ENUM(Kind)

    // Which link the line came through or went out on: the server link, or
    // the private chat with this id (ids are never reused in one run).
    static constexpr int ServerChat = 0;

    // The conversation: empty for the public chat, otherwise the peer's name
    // (private messages and private chats).
    QString conversation;
    Kind kind = Kind::Chat;
    QString sender;
    QString recipient;
    // The body as received: comma text, each item one line of the message;
    // for the requests, the sentence their box shows.
    QByteArray body;
    QDateTime time;
    bool outgoing = false;
    int chat = ServerChat;
    // A public line as the server numbered it (the scrollback extension): the
    // server, as "host:port", and the line's id there; empty and 0 otherwise.
    QString server;
    qint64 serverLineId = 0;
    // Shown from before this connection: a line the server kept, with the
    // time the server received it, a private message that waited for this
    // client, with the time it was sent, or a note about such lines. Drawn grey.
    bool replayed = false;

    bool isPublic() const { return conversation.isEmpty(); }

    // A line as it is shown now.
    static ChatLine now(Kind kind, const QString &conversation, const QString &sender, const QString &recipient,
                        const QByteArray &body = {}, bool outgoing = false, int chat = ServerChat)
    {
        return {conversation, kind, sender, recipient, body, QDateTime::currentDateTime(), outgoing, chat,
                {}, 0, false};
    }
};

Q_DECLARE_METATYPE(ChatLine)
