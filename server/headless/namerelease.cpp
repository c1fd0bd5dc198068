/*
 * Releases a protected name from the command line by choosing a store from the settings and
 * wrapping it in ProtectedNames. The store is a ClusterNameStore over a Redis connection, or the
 * SQLite file in the data folder. A local event loop then runs until the store answers or a
 * five-second timer gives up. The loop's exit code becomes the result, and *report holds whichever
 * text was set last: the timer's, the handler's or a ProtectedNames log line.
 */
#include "namerelease.h"

#include "clusternamestore.h"
#include "localnamestore.h"
#include "protectednames.h"
#include "redisconnection.h"

#include <QEventLoop>
#include <QTimer>

#include <memory>

namespace {

constexpr int RedisWaitMs = 5000;

} // namespace

bool releaseName(const ServerSettings &settings, const QByteArray &name, QString *report)
{
    const QString who = QString::fromUtf8(name);
    ProtectedNames names;
    std::unique_ptr<RedisConnection> redis;
    QEventLoop loop;
    // Armed before either branch, so a store that never answers still ends the loop, with exit
    // code 1.
    QTimer::singleShot(RedisWaitMs, &loop, [&] {
        *report = QStringLiteral("Nome %1 non liberato: Redis %2 non risponde.").arg(who, settings.redisUrl);
        loop.exit(1);
    });
    if (!settings.redisUrl.isEmpty()) {
        redis = std::make_unique<RedisConnection>(*RedisUrl::parse(settings.redisUrl, nullptr));
        names.useStore(std::make_unique<ClusterNameStore>(redis.get()));
    } else if (!settings.dataDir.isEmpty()) {
        auto store = std::make_unique<LocalNameStore>();
        QString error;
        if (!store->open(settings.dataDir, &error)) {
            *report = QStringLiteral("Nome %1 non liberato: %2").arg(who, error);
            return false;
        }
        names.useStore(std::move(store));
    } else {
        *report = QStringLiteral("Senza data-dir né redis i nomi protetti stanno nella memoria del server: "
                                 "liberali dalla sua finestra.");
        return false;
    }
    // On Done the handler sets no text, so the report is whatever ProtectedNames last logged.
    QObject::connect(&names, &ProtectedNames::logRequested, &loop, [report](const QString &line) { *report = line; });
    const auto release = [&] {
        names.release(name, [&](NameStore::Change change) {
            if (change == NameStore::Change::Conflict)
                *report = QStringLiteral("Il nome %1 non è protetto.").arg(who);
            else if (change == NameStore::Change::Failed)
                *report = QStringLiteral("Nome %1 non liberato: l'archivio dei nomi non risponde.").arg(who);
            loop.exit(change == NameStore::Change::Done ? 0 : 1);
        });
    };
    // With Redis the release waits for the connection. Without it, a zero timer defers the release
    // until loop.exec() runs, because a synchronous store's loop.exit() before exec() would be
    // lost and the loop would wait for the timeout.
    if (redis) {
        QObject::connect(redis.get(), &RedisConnection::connected, &loop, release);
        redis->open();
    } else {
        QTimer::singleShot(0, &loop, release);
    }
    // Only Done exits with 0; Conflict, Failed and the timeout exit with 1.
    return loop.exec() == 0;
}
