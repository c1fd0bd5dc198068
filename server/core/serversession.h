#pragma once

#include "floodgate.h"
#include "linereader.h"
#include "packet.h"

#include <QBasicTimer>
#include <QHash>
#include <QObject>

class QSslSocket;
class StatusGate;
class QTcpSocket;
class QWebSocket;
struct TSimpleClient;

// One accepted connection: its socket, the lines received on it and its
// registry entry. The core drives it; the session itself decides only the
// pace at which its lines are taken (flood control, and a pause while the
// core waits for an answer about it).
class ServerSession : public QObject
{
    Q_OBJECT

public:
    enum class State { Open, Ending, Ended };
    // How the socket goes once the session has ended: Graceful sends what is
    // still queued (a refusal, say) before closing; Abort drops it.
    enum class Closing { Graceful, Abort };

    // Unsent output beyond this means the peer does not read: the session ends.
    static constexpr qint64 MaxPendingOutput = 4 * 1024 * 1024;

    // Takes ownership of `socket`.
    ServerSession(QTcpSocket *socket, QObject *parent);
    // A session over a WebSocket: each message is one packet line, each line
    // sent one message. Takes ownership of both `webSocket` and `socket`,
    // the connection beneath it.
    ServerSession(QWebSocket *webSocket, QTcpSocket *socket, QObject *parent);

    // The connection; beneath the WebSocket for a WebSocket session.
    QTcpSocket *socket() const { return m_socket; }
    QWebSocket *webSocket() const { return m_webSocket; }

    // One message of a WebSocket session, to be taken by nextLine(). A
    // message that holds more than one line passes the length cap.
    void receiveMessage(const QByteArray &message);

    State state() const { return m_state; }
    bool isOpen() const { return m_state == State::Open; }
    Closing closing() const { return m_closing; }

    // The protocol extensions the peer was granted at its registration.
    bool hasScrollback() const { return m_scrollback; }
    void grantScrollback() { m_scrollback = true; }
    bool hasPresence() const { return m_statusGate != nullptr; }
    // Presence granted: the gate paces the peer's changes of state.
    void grantPresence(StatusGate *gate) { m_statusGate = gate; }
    StatusGate *statusGate() const { return m_statusGate; }
    // Whether the peer is to be told now that `recipient` is away or busy:
    // once an hour for each recipient.
    bool takesAwayReply(const QByteArray &recipient, qint64 nowMs);
    bool hasProtectedNames() const { return m_protectedNames; }
    void grantProtectedNames() { m_protectedNames = true; }
    // Whether a password may travel here: the link is encrypted, or the
    // peer is on this machine.
    bool isPrivateLink() const;
    // The registration of a protected name, waiting for its password, and
    // the hash that password must match.
    void awaitPassword(const PacketRecord &registration, const QByteArray &hash)
    {
        m_pendingRegistration = registration;
        m_awaitedHash = hash;
    }
    bool isAwaitingPassword() const { return !m_pendingRegistration.isEmpty(); }
    const QByteArray &awaitedName() const { return m_pendingRegistration.at(PacketField::Sender); }
    const QByteArray &awaitedHash() const { return m_awaitedHash; }
    PacketRecord takePendingRegistration() { return std::exchange(m_pendingRegistration, {}); }
    // The peer opened its protected name with the password: what waits for
    // the name is its.
    bool holdsPassword() const { return m_holdsPassword; }
    void setHoldsPassword() { m_holdsPassword = true; }

    // While the peer's scrollback is on its way, the public lines meant for
    // it wait, each with its id, so that it gets them after its scrollback.
    bool isHoldingPublicLines() const { return m_holdingPublicLines; }
    void holdPublicLines() { m_holdingPublicLines = true; }
    void holdPublicLine(quint64 id, const QByteArray &line) { m_heldPublicLines.append({id, line}); }
    // Ends the hold; the lines that waited, oldest first.
    QList<QPair<quint64, QByteArray>> releasePublicLines();
    // The peer's public lines on their way through a shared scrollback, and
    // the one line of another kind that waits for them (its successors wait
    // unread behind it).
    int publicLinesInFlight() const { return m_publicLinesInFlight; }
    void publicLineSent() { ++m_publicLinesInFlight; }
    void publicLineArrived() { --m_publicLinesInFlight; }
    void deferLine(const QByteArray &line) { m_deferredLine = line; }
    QByteArray takeDeferredLine() { return std::exchange(m_deferredLine, {}); }
    // Public lines up to `id` reached the peer with its scrollback.
    void skipPublicLinesUpTo(quint64 id) { m_replayedUpTo = qMax(m_replayedUpTo, id); }
    bool skipsPublicLine(quint64 id) const { return id <= m_replayedUpTo; }

    TSimpleClient *entry() const { return m_entry; }
    void setEntry(TSimpleClient *entry) { m_entry = entry; }

    // Lines the peer may send at once, then per second; 0 lines a second sets
    // no limit.
    void setFloodLimit(int linesPerSecond, int burst);

    // Takes the next complete line, reading from the socket as needed. False
    // when no complete line is there yet, once a line passed the length cap
    // (see overflowed()), and while the peer is over its flood limit: then
    // its lines wait, unread, and what it sends more waits in the kernel,
    // which holds the peer back, until resumed() says lines may be taken.
    // The same holds while the lines are paused.
    bool nextLine(QByteArray &line);
    // Holds the lines still to come, in order, until resumeLines(). When
    // nextLine() was refused meanwhile, resumed() follows on the next turn of
    // the event loop; when the pause was over before anybody asked, the lines
    // are taken on as if it had never been.
    void pauseLines() { m_paused = true; }
    void resumeLines();
    bool overflowed() const { return m_overflowed; }
    // The peer began a TLS handshake on a plain connection; it takes no lines.
    bool tlsOnPlainPort() const { return m_tlsOnPlainPort; }

    // Queues bytes for the peer; they leave with the next flush(), or at once
    // when the queue has grown large. False when the socket is no longer
    // connected or the peer has left too much output unread.
    bool write(const QByteArray &data);
    // Hands the queued bytes to the kernel, in one system call when it takes
    // them all. False as write() is.
    bool flush();
    bool hasQueuedOutput() const { return !m_output.isEmpty(); }

    // Marks the session as ending (it takes no more lines and receives no
    // more packets); returns false when it already was.
    bool beginEnding(Closing closing);

    // Closes the socket as chosen in beginEnding(), after sending the queued
    // output when graceful, and deletes the session once the socket is done.
    void finish();

signals:
    // The peer went over its flood limit for the first time.
    void throttled();
    // Lines held back by the flood limit or a pause may be taken again.
    void resumed();

protected:
    void timerEvent(QTimerEvent *event) override;

private:
    void configureSocket();
    bool hasPendingInput() const;
    // Reads the next chunk of a TCP session into the line reader; false
    // when there is none.
    bool readInput();
    void holdBack();
    // While lines are held back a WebSocket's messages wait unread in the
    // kernel, as a TCP connection's lines do.
    void setWebSocketReading(bool reading);
    bool flushWebSocket();
    void abortConnection();
    // Output handed to the socket that has not reached the kernel yet.
    qint64 bufferedInSocket() const;

    QTcpSocket *m_socket;
    QSslSocket *m_tlsSocket; // the same socket when it is a TLS one, else null
    QWebSocket *m_webSocket = nullptr;
    LineReader m_reader; // a TCP session's, or a WebSocket session's messages as lines
    FloodGate m_floodGate;
    QBasicTimer m_resumeTimer; // runs while lines are held back
    QByteArray m_output; // written since the last flush
    int m_descriptor = -1; // of a plain socket only: TLS output goes through the socket
    // Whether output has gone into the socket's own buffer since it was last
    // seen empty; until then the socket need not be asked.
    bool m_socketBuffered = false;
    TSimpleClient *m_entry = nullptr;
    State m_state = State::Open;
    Closing m_closing = Closing::Graceful;
    bool m_overflowed = false;
    bool m_readAny = false;
    bool m_tlsOnPlainPort = false;
    bool m_throttledBefore = false;
    bool m_paused = false;
    bool m_scrollback = false;
    bool m_protectedNames = false;
    StatusGate *m_statusGate = nullptr; // a child, once presence was granted
    QHash<QByteArray, qint64> m_awayRepliesMs; // when each recipient's state was last told
    bool m_holdsPassword = false;
    PacketRecord m_pendingRegistration;
    QByteArray m_awaitedHash;
    bool m_holdingPublicLines = false;
    quint64 m_replayedUpTo = 0;
    int m_publicLinesInFlight = 0;
    QByteArray m_deferredLine;
    QList<QPair<quint64, QByteArray>> m_heldPublicLines;
    bool m_askedWhilePaused = false;
};
