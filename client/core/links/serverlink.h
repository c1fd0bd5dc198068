#pragma once

#include "chatline.h"
#include "linereader.h"
#include "packet.h"
#include "presencepackets.h"

#include <QByteArray>
#include <QByteArrayList>
#include <QDeadlineTimer>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QSslSocket>
#include <QString>
#include <QTimer>

#include <chrono>
#include <functional>

struct ClientSettings;

// The client's link to the message server: connecting and registering,
// sending packets, the one-second Cadencer that requests the user list, the
// dispatcher that turns every incoming packet line into a ChatLine, and the
// way back after a lost link. Lines are handled as they arrive and strictly in
// order; a handler that waits in a modal box holds the lines behind it until
// it returns.
//
// States: Disconnected -> Connecting -> Connected; a link lost for any
// reason but the user's "Disconnetti" or a refused name goes to
// WaitingToReconnect (when reconnecting is on), which tries again after 1, 2,
// 4, 8, 16 and then every 30 seconds. The user is told once, when the link is
// first lost, not at each attempt.
//
// With encryption on, the link is TLS (1.2 or later) and registers only once
// the handshake is done. A certificate that the system's trust store vouches
// for and that names the host is accepted silently; any other goes to
// ServerTrust, which asks the user the first time and refuses a changed one.
// A refused certificate ends the link like a refused name: no reconnecting.
//
// Extensions (protocol/extensions.h) are asked for at registration only when
// set, each by the part of the client that uses it; a link that asked for
// none registers, and reads every line, as a client that knows none. Of the
// scrollback it reads the lines' ids and times and the end of each answer;
// asking is up to its user. Of the protected names ("nomi") it hands on the
// server's request for the name's password and the answers to a Proteggi,
// and reads the private messages that waited for this client (each shown
// with the time it was sent, under a heading per sender, as from before the
// connection) and the notices about messages to names not connected. Of
// presence ("stato") it hands on the other users' states, and shows the
// server's word that a private message's recipient is away or busy as one
// of those notices.
//
// A refused password, too many attempts or a plain link where a password
// must travel encrypted end the link like a refused name: the sentence is
// shown once, and no reconnecting follows.
class ServerLink : public QObject
{
    Q_OBJECT

public:
    enum class State { Disconnected, Connecting, Connected, WaitingToReconnect };
    Q_ENUM(State)

    enum class CloseReason {
        UserRequest,        // "Disconnetti"
        ServerClosed,       // the server ended the connection
        NetworkError,       // the connection broke; the text says how
        NameRefused,        // "Nome utente già in uso.", "Nome utente non valido." or the name's password refused
        AttemptFailed,      // a connection the user asked for could not be made, or not encrypted
        CertificateRefused, // the user did not trust the server's certificate, or it changed
    };
    Q_ENUM(CloseReason)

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
    // The waits before each further attempt, in time units (seconds); the last repeats.
    static constexpr int ReconnectDelays[] = {1, 2, 4, 8, 16, 30};

    explicit ServerLink(const ClientSettings &settings, QObject *parent = nullptr);
    ~ServerLink() override;

    // Writes one packet line with the Username setting as sender. Nothing is
    // written unless the whole line can be encoded and read back by a peer.
    SendResult SendToServer(const QByteArray &command, const QByteArray &recipient, const QByteArray &body);
    SendResult SendToServerWithExtra(const QByteArray &command, const QByteArray &recipient,
                                     const QByteArray &body, const QList<QByteArray> &extras);

    // Connects to the Host and Port settings (unless already connected), then
    // registers with a Connessione request; a failure is told in a box. While
    // waiting to reconnect, tries at once.
    void ConnectToServer();
    // What runs before a connection the user starts (not before a reconnection),
    // Connecting meanwhile: the attempt begins once it calls `proceed(true)`;
    // with `proceed(false)` the link goes back to Disconnected without a box.
    // A call for an attempt that has ended since is ignored.
    using Preparation = std::function<void(std::function<void(bool go)> proceed)>;
    void setPreparation(Preparation preparation) { m_preparation = std::move(preparation); }
    // The user's own close: ends the connection, or the waiting to reconnect,
    // and tells the user once the link is closed.
    void CloseServerLink();
    // Asks the server to end the session; its reply closes the link. While
    // waiting to reconnect, stops the waiting instead.
    SendResult RequestDisconnection();

    // Whether to ask for the extension `word` from the next registration on;
    // none asked (the default) asks for nothing. Words are asked for in the
    // order they were first turned on.
    void setExtensionRequested(const QByteArray &word, bool on);
    QByteArrayList requestedExtensions() const { return m_requestedExtensions; }
    // Whether the server granted `word` to the current registration.
    bool isGranted(const QByteArray &word) const { return m_grantedExtensions.contains(word); }

    // Answers the server's request for the name's password ("nomi"); the
    // password travels alone, as typed.
    SendResult sendPassword(const QString &password);

    void setAutoReconnect(bool on) { m_autoReconnect = on; }
    // TLS to the server, from the next connection attempt on.
    void setEncryptedConnection(bool on) { m_encryptionWanted = on; }
    // Tests shorten the reconnect waits; a unit is one second otherwise.
    void setReconnectTimeUnit(std::chrono::milliseconds unit) { m_timeUnit = unit; }

    State state() const { return m_state; }
    bool isConnected() const { return m_state == State::Connected; }
    // Connected, over TLS.
    bool isEncrypted() const { return m_encrypted; }
    // "Connetti" connects, or cuts a wait short; "Disconnetti" ends the session, or the wait.
    bool canConnect() const { return m_state == State::Disconnected || m_state == State::WaitingToReconnect; }
    bool canDisconnect() const { return m_state == State::Connected || m_state == State::WaitingToReconnect; }
    // Whole time units until the next attempt, while waiting to reconnect.
    int reconnectSecondsLeft() const;
    int RefreshCounter() const { return m_refreshCounter; }
    QTimer &Cadencer() { return m_cadencer; }
    QTcpSocket &socket() { return *m_socket; }
    QHostAddress localAddress() const;
    quint16 peerPort() const;
    // The reason of the last failed send.
    QString errorString() const { return m_errorString; }

    // One tick of the Cadencer, also callable directly.
    void CadencerTimer();

    // The note above the messages of `sender` that waited for this client.
    static QString waitingHeading(const QString &sender);

signals:
    // Whether the chat windows count as connected: true from a connection
    // attempt of the user (a failed one included) and from each reconnection,
    // false once the link is lost or closed.
    void connectedStateChanged(bool connected);
    void stateChanged(ServerLink::State state);
    void encryptedChanged(bool encrypted);
    void closed(ServerLink::CloseReason reason, const QString &text);
    // While waiting to reconnect, once at the start and then every time unit.
    void reconnectCountdown(int secondsLeft);
    // The server greeted this client: it is registered under its name.
    void registered();

    void lineArrived(const ChatLine &line);
    void userListReceived(const QByteArray &commaText);

    // Right after its greeting, the server granted these of the extensions
    // this registration asked for, possibly none. A server that knows no
    // extension never says.
    void extensionsGranted(const QByteArrayList &words);
    // A scrollback answer ended: the newest id the server holds (0: none),
    // and whether lines after the one asked for had been dropped already.
    void scrollbackEnded(qint64 newestId, bool missed);
    // The name is protected: before its greeting, the server waits for the
    // password (sendPassword()). Only when this registration asked for "nomi".
    void passwordRequested();
    // The server refused this registration with `reason`, the first item of
    // its Errore; the link ends when the server closes it.
    void registrationRefused(const QString &reason);
    // The server's answer to a Proteggi request.
    void protectionAnswered(bool done, const QString &sentence);
    // Other users' states ("stato"): a change of one, or a packet of the list
    // after the grant (each adding to the ones before).
    void presenceReceived(const QList<PresencePackets::UserPresence> &users);

    // Requests of other users, handed on with their whole record. Each is
    // emitted after the line's own box (if any) has been closed.
    void fileOpenReceived(const PacketRecord &record);
    void fileRequestReceived(const PacketRecord &record);
    void privateChatRequestReceived(const PacketRecord &record);

private:
    void setState(State state);
    void startAttempt();
    void onTcpConnected();
    void onConnected();
    void onSslErrors(const QList<QSslError> &errors);
    void onConnectTimeout();
    void onSocketError();
    void onSocketDisconnected();
    void failConnectionAttempt();
    void noteLoss(CloseReason reason, const QString &text);
    void finishLoss();
    void dropConnection();
    void scheduleReconnect();
    void reconnectTick();
    void onReadyRead();
    void handleArrivedLines();
    // Hands out the lines that have arrived; false when the turn ran out first.
    bool deliverArrivedLines();
    void dispatchLine(const QByteArray &line);
    void dispatchPacket(const PacketRecord &record);
    void dispatchExtension(const PacketRecord &record);
    ChatLine lineOf(ChatLine::Kind kind, const QString &sender, const QByteArray &body,
                    const QString &conversation = {}) const;
    void emitLine(ChatLine::Kind kind, const QString &sender, const QByteArray &body, const QString &conversation = {});
    void emitChat(const PacketRecord &record);
    void emitPrivateMessage(const PacketRecord &record);
    bool isAsked(const QByteArray &word) const { return m_askedExtensions.contains(word); }
    void prepareAttempt();
    void showBox(const QString &text);
    void showError(const QString &text);
    void resumeHeldLines();

    const ClientSettings &m_settings;
    // Used plainly unless encryption is on.
    QSslSocket *m_socket;
    LineReader m_reader;
    QTimer m_cadencer;
    QTimer m_connectTimeout;
    QTimer m_reconnectTicker;
    QDeadlineTimer m_reconnectDue;
    std::chrono::milliseconds m_timeUnit{1000};
    State m_state = State::Disconnected;
    int m_refreshCounter = 0;
    int m_failedAttempts = 0;
    bool m_autoReconnect = true;
    bool m_encryptionWanted = false;
    QByteArrayList m_requestedExtensions;
    // What the current connection's registration asked for, and what of it the server granted.
    QByteArrayList m_askedExtensions;
    QByteArrayList m_grantedExtensions;
    // The senders whose messages that waited have had their heading, this registration.
    QStringList m_waitingHeaded;
    Preparation m_preparation;
    bool m_encrypted = false;
    // Counts the attempts, so that a decision taken in a box knows whether its attempt still runs.
    quint64 m_attempt = 0;
    // The server answered an encrypted attempt, whose handshake has begun.
    bool m_handshakeStarted = false;
    // Why the server's certificate was refused, empty while it was not.
    QString m_certificateRefusal;
    // From the first loss until the server greets this client again: later
    // losses and failed attempts are not told in a box again.
    bool m_reconnecting = false;
    bool m_registered = false;
    bool m_disconnectRequested = false;
    // The link has ended; the loss is told once the lines before it are out.
    bool m_lossPending = false;
    CloseReason m_lossReason = CloseReason::ServerClosed;
    QString m_lossText;
    QString m_refusal;
    // Set while a line or a box is being handled: lines that arrive meanwhile
    // wait in order, and Cadencer ticks skip, until the handler returns.
    bool m_handling = false;
    // Set from the moment arrived lines are left for a later turn until a
    // turn has handled every line there was.
    bool m_linesQueued = false;
    QString m_errorString;
};
