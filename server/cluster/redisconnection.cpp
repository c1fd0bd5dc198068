#include "redisconnection.h"

#include <vector>

#include <sys/ioctl.h>

#include <QHostAddress>
#include <QHostInfo>
#include <QPointer>
#include <QSocketNotifier>

#include <hiredis/async.h>
#include <hiredis/hiredis.h>
#include <hiredis/sds.h>

namespace {

constexpr int ConnectTimeoutMs = 3000;
constexpr int DefaultReplyTimeoutMs = 5000;

RedisConnection *owner(void *data) { return static_cast<RedisConnection *>(data); }

} // namespace

// What onReply needs to hand an answer to its command's callback.
struct RedisConnection::PendingCommand
{
    RedisConnection *connection;
    Callback callback;
};

RedisConnection::RedisConnection(const RedisUrl &url, QObject *parent)
    : QObject(parent)
    , m_url(url)
{
    m_reconnectTimer.setSingleShot(true);
    connect(&m_reconnectTimer, &QTimer::timeout, this, &RedisConnection::connectNow);

    m_connectTimer.setSingleShot(true);
    m_connectTimer.setInterval(ConnectTimeoutMs);
    connect(&m_connectTimer, &QTimer::timeout, this,
            [this] { drop(QStringLiteral("Redis non risponde alla connessione")); });

    m_replyTimer.setSingleShot(true);
    m_replyTimer.setInterval(DefaultReplyTimeoutMs);
    connect(&m_replyTimer, &QTimer::timeout, this, &RedisConnection::replyOverdue);
}

void RedisConnection::replyOverdue()
{
    // A loop kept busy for long (thousands of users leaving at once) may
    // come to this timer before writing the commands or reading the replies
    // the socket holds: those go first, and Redis gets its full time again.
    // Only silence counts as a dead Redis.
    int unread = 0;
    const bool unsent = m_context && sdslen(m_context->c.obuf) > 0;
    const bool waiting = m_context && ::ioctl(m_context->c.fd, FIONREAD, &unread) == 0 && unread > 0;
    if (!unsent && !waiting) {
        drop(QStringLiteral("Redis non risponde"));
        return;
    }
    if (unsent)
        redisAsyncHandleWrite(m_context);
    if (waiting && m_context)
        redisAsyncHandleRead(m_context);
    if (m_waitingReplies > 0)
        m_replyTimer.start();
}

RedisConnection::~RedisConnection()
{
    m_destroying = true;
    if (redisAsyncContext *context = m_context) {
        m_context = nullptr;
        context->data = nullptr;
        redisAsyncFree(context);
    }
}

void RedisConnection::open()
{
    // After a loss the reconnect timer is running and will do this itself.
    if (m_state == State::Unconnected && !m_reconnectTimer.isActive())
        connectNow();
}

void RedisConnection::connectNow()
{
    if (!m_addresses.isEmpty()) {
        connectTo(m_addresses.takeFirst());
    } else if (!QHostAddress(m_url.host).isNull()) {
        connectTo(m_url.host);
    } else {
        // hiredis would resolve a name with a blocking call; Qt does it aside.
        m_state = State::Resolving;
        QHostInfo::lookupHost(m_url.host, this, &RedisConnection::hostResolved);
    }
}

void RedisConnection::hostResolved(const QHostInfo &info)
{
    if (m_state != State::Resolving)
        return;
    m_state = State::Unconnected;
    if (info.error() != QHostInfo::NoError || info.addresses().isEmpty()) {
        lost(QStringLiteral("host %1 sconosciuto: %2").arg(m_url.host, info.errorString()));
        return;
    }
    // Each address in turn until one answers, as QTcpSocket does.
    for (const QHostAddress &address : info.addresses())
        m_addresses.append(address.toString());
    connectTo(m_addresses.takeFirst());
}

void RedisConnection::connectTo(const QString &address)
{
    redisAsyncContext *context = redisAsyncConnect(address.toLatin1().constData(), m_url.port);
    if (!context) {
        lost(QStringLiteral("memoria esaurita"));
        return;
    }
    if (context->err) {
        const QString why = QString::fromLocal8Bit(context->errstr);
        redisAsyncFree(context);
        lost(why);
        return;
    }
    m_state = State::Connecting;
    attach(context);
    m_connectTimer.start();
}

void RedisConnection::attach(redisAsyncContext *context)
{
    m_context = context;
    context->data = this;

    // hiredis's event hooks: it asks for read and write readiness, and the
    // notifiers turn on and off. Each context gets notifiers of its own, made
    // here from the event loop, so none is deleted while it is signalling.
    const auto handle = [context](void (*handler)(redisAsyncContext *)) {
        return [context, handler] { handler(context); };
    };
    m_readNotifier = std::make_unique<QSocketNotifier>(context->c.fd, QSocketNotifier::Read);
    m_readNotifier->setEnabled(false);
    connect(m_readNotifier.get(), &QSocketNotifier::activated, this, handle(redisAsyncHandleRead));
    m_writeNotifier = std::make_unique<QSocketNotifier>(context->c.fd, QSocketNotifier::Write);
    m_writeNotifier->setEnabled(false);
    connect(m_writeNotifier.get(), &QSocketNotifier::activated, this, handle(redisAsyncHandleWrite));

    context->ev.data = this;
    context->ev.addRead = [](void *data) { owner(data)->m_readNotifier->setEnabled(true); };
    context->ev.delRead = [](void *data) { owner(data)->m_readNotifier->setEnabled(false); };
    context->ev.addWrite = [](void *data) { owner(data)->m_writeNotifier->setEnabled(true); };
    context->ev.delWrite = [](void *data) { owner(data)->m_writeNotifier->setEnabled(false); };
    context->ev.cleanup = [](void *data) {
        owner(data)->m_readNotifier->setEnabled(false);
        owner(data)->m_writeNotifier->setEnabled(false);
    };

    // The first write readiness tells that the TCP handshake is over, so the
    // hooks must be in place before this.
    redisAsyncSetConnectCallback(context, &RedisConnection::onConnect);
    redisAsyncSetDisconnectCallback(context, &RedisConnection::onDisconnect);
}

void RedisConnection::onConnect(const redisAsyncContext *context, int status)
{
    auto *connection = static_cast<RedisConnection *>(context->data);
    if (!connection)
        return;
    connection->m_connectTimer.stop();
    if (status != REDIS_OK) {
        // hiredis frees the context when this returns.
        connection->m_context = nullptr;
        connection->lost(QString::fromLocal8Bit(context->errstr));
        return;
    }
    redisEnableKeepAlive(&connection->m_context->c);
    connection->handshake();
}

void RedisConnection::handshake()
{
    if (m_url.database == 0) {
        becomeConnected();
        return;
    }
    // A Failure needs nothing more: the connection is down already.
    auto *pending = new PendingCommand{this, [this](const RedisReply &reply) {
                                           if (reply.isOk())
                                               becomeConnected();
                                           else if (reply.type == RedisReply::Type::Error)
                                               drop(QStringLiteral("SELECT %1: %2")
                                                        .arg(m_url.database)
                                                        .arg(QString::fromUtf8(reply.text)));
                                       }};
    if (send({"SELECT", QByteArray::number(m_url.database)}, &RedisConnection::onReply, pending))
        expectReplies(1);
    else
        delete pending;
}

void RedisConnection::becomeConnected()
{
    m_state = State::Connected;
    m_addresses.clear();
    m_errorString.clear();
    m_reconnectDelayMs = m_firstDelayMs;
    if (!m_channels.isEmpty())
        sendSubscribe(m_channels);
    emit connected();
}

void RedisConnection::onDisconnect(const redisAsyncContext *context, int status)
{
    auto *connection = static_cast<RedisConnection *>(context->data);
    if (!connection)
        return;
    // hiredis frees the context when this returns.
    connection->m_context = nullptr;
    connection->lost(status == REDIS_OK ? QStringLiteral("connessione chiusa")
                                        : QString::fromLocal8Bit(context->errstr));
}

void RedisConnection::command(const QByteArrayList &args, const QObject *context, Callback callback)
{
    if (context && callback)
        callback = [guard = QPointer<const QObject>(context), callback = std::move(callback)](const RedisReply &reply) {
            if (guard)
                callback(reply);
        };
    if (!m_channels.isEmpty()) {
        failSoon(std::move(callback), "una connessione in ascolto di canali non invia comandi");
        return;
    }
    if (m_state != State::Connected) {
        failSoon(std::move(callback), "Redis non connesso");
        return;
    }
    auto *pending = new PendingCommand{this, std::move(callback)};
    if (!send(args, &RedisConnection::onReply, pending)) {
        failSoon(std::move(pending->callback), "Redis non connesso");
        delete pending;
        return;
    }
    expectReplies(1);
}

bool RedisConnection::send(const QByteArrayList &args, void (*callback)(redisAsyncContext *, void *, void *),
                           void *data)
{
    if (!m_context)
        return false;
    std::vector<const char *> argv;
    std::vector<size_t> argvLengths;
    argv.reserve(size_t(args.size()));
    argvLengths.reserve(size_t(args.size()));
    for (const QByteArray &arg : args) {
        argv.push_back(arg.constData());
        argvLengths.push_back(size_t(arg.size()));
    }
    // Refused while hiredis is tearing the context down after a loss.
    return redisAsyncCommandArgv(m_context, callback, data, int(args.size()), argv.data(), argvLengths.data())
           == REDIS_OK;
}

void RedisConnection::failSoon(Callback callback, const QByteArray &why)
{
    if (callback)
        QTimer::singleShot(0, this, [callback = std::move(callback), why] { callback(RedisReply::failure(why)); });
}

void RedisConnection::onReply(redisAsyncContext *, void *reply, void *privateData)
{
    std::unique_ptr<PendingCommand> pending(static_cast<PendingCommand *>(privateData));
    RedisConnection *connection = pending->connection;
    if (connection->m_destroying)
        return;
    connection->commandAnswered();
    if (pending->callback)
        pending->callback(RedisReply::fromHiredis(static_cast<redisReply *>(reply)));
}

void RedisConnection::expectReplies(int count)
{
    if (m_waitingReplies == 0)
        m_replyTimer.start();
    m_waitingReplies += count;
}

void RedisConnection::commandAnswered()
{
    if (m_waitingReplies > 0 && --m_waitingReplies > 0)
        m_replyTimer.start();
    else
        m_replyTimer.stop();
}

void RedisConnection::subscribe(const QByteArrayList &channels)
{
    m_channels += channels;
    if (m_state == State::Connected)
        sendSubscribe(channels);
}

void RedisConnection::sendSubscribe(const QByteArrayList &channels)
{
    if (!send(QByteArrayList{"SUBSCRIBE"} + channels, &RedisConnection::onSubscriptionReply, this))
        return;
    m_unconfirmedChannels += int(channels.size());
    expectReplies(int(channels.size()));
}

// Called for every confirmation and every message on a channel, and with no
// reply for each channel when the context goes away.
void RedisConnection::onSubscriptionReply(redisAsyncContext *, void *reply, void *privateData)
{
    auto *connection = static_cast<RedisConnection *>(privateData);
    const auto *message = static_cast<redisReply *>(reply);
    if (connection->m_destroying || !message || message->type != REDIS_REPLY_ARRAY || message->elements != 3)
        return;
    const auto field = [message](size_t i) {
        const redisReply *element = message->element[i];
        return QByteArray(element->str, element->type == REDIS_REPLY_STRING ? qsizetype(element->len) : 0);
    };
    const QByteArray kind = field(0);
    if (kind == "message") {
        if (connection->m_replyTimer.isActive())
            connection->m_replyTimer.start();
        emit connection->messageReceived(field(1), field(2));
    } else if (kind == "subscribe" && connection->m_unconfirmedChannels > 0) {
        connection->commandAnswered();
        if (--connection->m_unconfirmedChannels == 0)
            emit connection->subscribed();
    }
}

void RedisConnection::drop(const QString &why)
{
    redisAsyncContext *context = m_context;
    if (!context)
        return;
    // Freeing runs the waiting callbacks with no reply, and they may send
    // commands: by then this connection must already look down.
    m_context = nullptr;
    context->data = nullptr;
    redisAsyncFree(context);
    lost(why);
}

void RedisConnection::lost(const QString &why)
{
    const bool wasConnected = m_state == State::Connected;
    m_state = State::Unconnected;
    m_errorString = why;
    m_connectTimer.stop();
    m_replyTimer.stop();
    m_waitingReplies = 0;
    m_unconfirmedChannels = 0;

    if (!m_addresses.isEmpty()) {
        // The host's next address, now but outside hiredis's callbacks.
        m_reconnectTimer.start(0);
    } else {
        m_reconnectTimer.start(m_reconnectDelayMs);
        m_reconnectDelayMs = std::min(m_reconnectDelayMs * 2, m_maxDelayMs);
    }
    if (wasConnected)
        emit disconnected();
}

void RedisConnection::setReconnectDelays(int firstMs, int maxMs)
{
    m_firstDelayMs = firstMs;
    m_maxDelayMs = maxMs;
    m_reconnectDelayMs = firstMs;
}
