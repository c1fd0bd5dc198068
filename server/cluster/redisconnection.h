#pragma once

#include "redisreply.h"
#include "redisurl.h"

#include <functional>
#include <memory>

#include <QByteArrayList>
#include <QObject>
#include <QStringList>
#include <QTimer>

class QHostInfo;
class QSocketNotifier;
struct redisAsyncContext;

// One connection to Redis that never blocks the thread it lives on: hiredis's
// asynchronous context, driven by socket notifiers on the Qt event loop.
//
// open() connects, SELECTs the database, and from then on keeps connecting
// again after every loss, waiting 100 ms, then twice as long each time up to
// 2 s. connected() and disconnected() come once per change. A command sent
// while the connection is down fails at once (its callback gets a Failure on
// the next turn of the event loop): nothing waits for Redis to come back.
// A command left unanswered for replyTimeout() counts the connection as dead
// (a frozen Redis or a silent network): it is dropped and opened again, and
// every command still waiting fails.
//
// A connection that subscribe()s becomes a subscriber: it sends no commands,
// delivers every message on its channels as messageReceived(), and after
// every reconnect subscribes again; subscribed() tells when Redis confirmed
// all channels (messages published before that are not seen).
//
// Callbacks and slots may send commands, but must not delete the connection
// (use deleteLater()). Commands still waiting when it is destroyed never call
// their callbacks.
class RedisConnection : public QObject
{
    Q_OBJECT

public:
    using Callback = std::function<void(const RedisReply &)>;

    explicit RedisConnection(const RedisUrl &url, QObject *parent = nullptr);
    ~RedisConnection() override;

    void open();
    bool isConnected() const { return m_state == State::Connected; }
    // Why the last attempt failed or the connection went down.
    QString errorString() const { return m_errorString; }
    const RedisUrl &url() const { return m_url; }

    // Sends `args` (command word first, any bytes in any argument), and
    // hands the answer to `callback` unless `context` is gone by then.
    void command(const QByteArrayList &args, const QObject *context, Callback callback);
    // Sends `args` and ignores the answer.
    void command(const QByteArrayList &args) { command(args, nullptr, {}); }
    // Subscribes to `channels` now if connected, and after every reconnect.
    void subscribe(const QByteArrayList &channels);
    bool isSubscribed() const { return isConnected() && m_unconfirmedChannels == 0 && !m_channels.isEmpty(); }

    void setReconnectDelays(int firstMs, int maxMs);
    void setReplyTimeout(int ms) { m_replyTimer.setInterval(ms); }
    int replyTimeout() const { return m_replyTimer.interval(); }

signals:
    void connected();
    void disconnected();
    void subscribed();
    void messageReceived(const QByteArray &channel, const QByteArray &payload);

private:
    enum class State { Unconnected, Resolving, Connecting, Connected };
    struct PendingCommand;

    static void onConnect(const redisAsyncContext *context, int status);
    static void onDisconnect(const redisAsyncContext *context, int status);
    static void onReply(redisAsyncContext *context, void *reply, void *privateData);
    static void onSubscriptionReply(redisAsyncContext *context, void *reply, void *privateData);

    void connectNow();
    void hostResolved(const QHostInfo &info);
    void connectTo(const QString &address);
    void attach(redisAsyncContext *context);
    void handshake();
    void becomeConnected();
    void sendSubscribe(const QByteArrayList &channels);
    bool send(const QByteArrayList &args, void (*callback)(redisAsyncContext *, void *, void *), void *data);
    void failSoon(Callback callback, const QByteArray &why);
    void expectReplies(int count);
    void commandAnswered();
    // The oldest command's answer is late: reads what arrived, or drops.
    void replyOverdue();
    void drop(const QString &why);
    void lost(const QString &why);

    RedisUrl m_url;
    State m_state = State::Unconnected;
    QString m_errorString;
    QStringList m_addresses; // of the host, still to try
    redisAsyncContext *m_context = nullptr;
    std::unique_ptr<QSocketNotifier> m_readNotifier;
    std::unique_ptr<QSocketNotifier> m_writeNotifier;
    bool m_destroying = false;

    QTimer m_reconnectTimer;
    int m_firstDelayMs = 100;
    int m_maxDelayMs = 2000;
    int m_reconnectDelayMs = m_firstDelayMs; // the next wait
    QTimer m_connectTimer; // bounds the TCP handshake
    QTimer m_replyTimer;   // bounds the wait for the oldest unanswered command
    int m_waitingReplies = 0;

    QByteArrayList m_channels;
    int m_unconfirmedChannels = 0;
};
