#pragma once

#include "namestore.h"

#include <QObject>

class RedisConnection;

// The protected names of servers that share a chat, in Redis, so that a
// name protected on one node is protected on all: the hashes in one hash
// (tramella:protected), each name's waiting messages in a list of its own
// (tramella:waiting:<name>), every change in one script. While Redis cannot
// be reached nothing is answered as if no name were protected: look-ups
// fail, and registrations with them.
class ClusterNameStore : public QObject, public NameStore
{
    Q_OBJECT

public:
    // `redis` is not owned and must outlive this.
    explicit ClusterNameStore(RedisConnection *redis, QObject *parent = nullptr);

    bool open(const QString &, QString *) override { return true; }
    void setWaitingBounds(int maxMessages, int maxDays) override;

    void lookUp(const QByteArray &name, LookupHandler done) override;
    void replaceHash(const QByteArray &name, const QByteArray &expected, const QByteArray &hash,
                     ChangeHandler done) override;
    void release(const QByteArray &name, ChangeHandler done) override;
    void enqueue(const WaitingMessage &message, QueueHandler done) override;
    void takeWaiting(const QByteArray &name, TakeHandler done) override;

    // A waiting message as the list keeps it: "TIME SENDER-NETSTRING BODY".
    static QByteArray encode(const WaitingMessage &message);
    static std::optional<WaitingMessage> decode(const QByteArray &entry, const QByteArray &recipient);

private:
    qint64 oldestKeptMs() const;

    RedisConnection *m_redis;
    int m_maxMessages = 100;
    int m_maxDays = 30;
};
