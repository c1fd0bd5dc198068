#pragma once

#include "packet.h"
#include "linereader.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>

class QTcpSocket;
struct ClientSettings;

// The client's link to the message server: connecting, sending packets, the
// one-second Cadencer that requests the user list and notices a closed link,
// and the dispatcher that turns every incoming packet line into what the
// windows show. Lines are handled as they arrive and strictly in order; a
// handler that waits in a modal box holds the lines behind it until it returns.
class ServerLink : public QObject
{
    Q_OBJECT

public:
    enum class SendResult {
        Ok,
        NotConnected,
        HeaderTooLong, // command, names and Extra fields exceed the two-digit header length
        LineTooLong,   // the line would exceed what a reader accepts (1 MiB)
        LineBreak,     // a field holds CR or LF, which would split the packet line
        WriteFailed,
    };

    // A connection attempt that has not succeeded after this long gives up.
    static constexpr int ConnectTimeoutMs = 5000;
    static constexpr int CadencerIntervalMs = 1000;

    explicit ServerLink(const ClientSettings &settings, QObject *parent = nullptr);
    ~ServerLink() override;

    // Writes one packet line with the Username setting as sender. Nothing is
    // written unless the whole line can be encoded and read back by a peer.
    SendResult SendToServer(const QByteArray &command, const QByteArray &recipient, const QByteArray &body);
    SendResult SendToServerWithExtra(const QByteArray &command, const QByteArray &recipient,
                                     const QByteArray &body, const QList<QByteArray> &extras);

    // Connects to the Host and Port settings (unless already connected), then
    // registers with a Connessione request; a failure is told in a box.
    void ConnectToServer();
    // Disconnects; once the link is closed, stops the Cadencer and tells the user.
    void CloseServerLink();
    // Asks the server to end the session; its reply closes the link.
    SendResult RequestDisconnection();

    bool isConnected() const;
    // True from ConnectToServer until the connection succeeds or fails.
    bool isConnecting() const;
    int RefreshCounter() const { return m_refreshCounter; }
    QTimer &Cadencer() { return m_cadencer; }
    QTcpSocket &socket() { return *m_socket; }
    // The reason of the last failed send.
    QString errorString() const { return m_errorString; }

    // One tick of the Cadencer, also callable directly.
    void CadencerTimer();

signals:
    // What the main chat window shows. The connected state is true after every
    // connection attempt (a failed one included) and false once the link closes.
    void connectedStateChanged(bool connected);
    void userListReceived(const QByteArray &commaText);
    void messageReceived(const QString &prefix, const QByteArray &body);
    void popupReceived(const QString &prefix, const QByteArray &body);

    // Requests of other users, handed on with their whole record. Each is
    // emitted after the line's own box (if any) has been closed.
    void fileOpenReceived(const PacketRecord &record);
    void fileRequestReceived(const PacketRecord &record);
    void privateChatRequestReceived(const PacketRecord &record);

    // The link's own state changed (connecting, connected, closed).
    void stateChanged();

private:
    void onConnected();
    void onConnectTimeout();
    void onSocketError();
    void failConnectionAttempt();
    void onReadyRead();
    void handleArrivedLines();
    void dispatchLine(const QByteArray &line);
    void dispatchPacket(const PacketRecord &record);
    void showBox(const QString &text);
    void showError(const QString &text);
    void resumeHeldLines();

    const ClientSettings &m_settings;
    QTcpSocket *m_socket;
    LineReader m_reader;
    QTimer m_cadencer;
    QTimer m_connectTimeout;
    int m_refreshCounter = 0;
    bool m_connecting = false;
    // Set while a line or a box is being handled: lines that arrive meanwhile
    // wait in order, and Cadencer ticks skip, until the handler returns.
    bool m_handling = false;
    // Set from the moment arrived lines are left for a later turn until a
    // turn has handled every line there was.
    bool m_linesQueued = false;
    QString m_errorString;
};
