#pragma once

#include "namestore.h"

#include <QString>

// The protected names of a server on its own, in SQLite: in memory until
// open(), then Names.sqlite (WAL) in the data folder, which the operator's
// --release-name may change while the server runs. Every call is answered
// within it.
class LocalNameStore : public NameStore
{
public:
    LocalNameStore();
    ~LocalNameStore() override;
    LocalNameStore(const LocalNameStore &) = delete;
    LocalNameStore &operator=(const LocalNameStore &) = delete;

    static const QString FileName;

    bool open(const QString &folder, QString *error) override;
    void setWaitingBounds(int maxMessages, int maxDays) override;

    void lookUp(const QByteArray &name, LookupHandler done) override;
    void replaceHash(const QByteArray &name, const QByteArray &expected, const QByteArray &hash,
                     ChangeHandler done) override;
    void release(const QByteArray &name, ChangeHandler done) override;
    void enqueue(const WaitingMessage &message, QueueHandler done) override;
    void takeWaiting(const QByteArray &name, TakeHandler done) override;

private:
    // Opens `path` (":memory:" for none) as the store; false with the reason.
    bool use(const QString &path, QString *error);
    std::optional<QByteArray> hashOf(const QByteArray &name);
    bool dropWaiting(const QByteArray &name);
    qint64 oldestKeptMs() const;
    void close();

    QString m_connectionName;
    int m_maxMessages = 100;
    int m_maxDays = 30;
};
