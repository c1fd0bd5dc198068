#pragma once

#include "publicscrollback.h"

#include <QObject>

#include <optional>

class ClusterBus;
class RedisConnection;
struct RedisReply;

// The one scrollback of servers that share a chat, in Redis: a stream
// (tramella:scrollback) of the public lines by id, capped near the line
// bound, and the counter of ids (tramella:lineid). One script numbers a
// line, adds it to the stream and publishes it to the other nodes, so all
// deliver it with the same id; the stream's order is the chat's one order. A Redis that restarted empty
// goes on above the highest id this node has seen.
class ClusterScrollback : public QObject, public PublicScrollback
{
    Q_OBJECT

public:
    // `redis` and `bus` are not owned and must outlive this.
    ClusterScrollback(RedisConnection *redis, ClusterBus *bus, QObject *parent = nullptr);

    void setBounds(int maxLines, int maxDays) override;
    bool isEnabled() const override { return m_maxLines > 0 && m_maxDays > 0; }
    // The lines live in Redis, never in a file.
    bool open(const QString &, QString *) override { return true; }

    void append(const QByteArray &command, const QByteArray &sender, const QByteArray &body,
                AppendHandler done) override;
    void replayAfter(quint64 id, ReplayHandler done) override;
    void replayLatest(int count, ReplayHandler done) override;

    // A published line: "ID TIME COMMAND-NETSTRING SENDER-NETSTRING BODY";
    // nothing when malformed.
    static std::optional<ScrollbackLine> decodeLine(const QByteArray &payload);

private:
    void received(const QByteArray &payload);
    // The newest id and the stream entries of a replay script's answer, in id order.
    std::optional<ScrollbackReplay> readReplay(const RedisReply &reply, bool newestFirst) const;

    RedisConnection *m_redis;
    ClusterBus *m_bus;
    int m_maxLines = 0;
    int m_maxDays = 0;
    quint64 m_highestId = 0; // seen on the bus
};
