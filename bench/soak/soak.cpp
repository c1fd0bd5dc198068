// Soak test of the message server: for a minute, hundreds of clients on
// 127.0.0.1 connect, chat, ask for the user list, leave cleanly or by reset
// and come back, while a few hostile ones misbehave. Then it checks that
// every confirmed chat line of a well-behaved client reached every client
// registered for the whole run exactly once and in order, that the user list
// holds exactly the connected names, that the server still answers, and that
// its memory is back near where it started.
//
//   soak [--clients N] [--steady S] [--seconds T] [--interval MS] [--server PATH]
//
// --server runs another build of the server, a sanitizer build for instance.
// Prints one result line and exits with 0 when every check passed. The run
// is bounded: the load lasts T seconds and every wait after it has a limit.

#include "chatclient.h"
#include "hostileclient.h"
#include "serverprocess.h"
#include "soakcontext.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTcpServer>
#include <QTimer>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

namespace {

constexpr int StartTimeoutMs = 10000;
constexpr int SettleTimeoutMs = 30000;

// Spins the event loop until `done` holds or the time is up; says which.
bool waitFor(const std::function<bool()> &done, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    QTimer poll;
    poll.start(20);
    QEventLoop loop;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done() || deadline.hasExpired())
            loop.quit();
    });
    if (!done())
        loop.exec();
    return done();
}

quint16 freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

void raiseDescriptorLimit()
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
}

QString mebibytes(qint64 kib)
{
    return QString::number(double(kib) / 1024.0, 'f', 1);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    const QCommandLineOption clientsOption(QStringLiteral("clients"), QString(), QStringLiteral("N"), QStringLiteral("500"));
    const QCommandLineOption steadyOption(QStringLiteral("steady"), QString(), QStringLiteral("S"), QStringLiteral("40"));
    const QCommandLineOption secondsOption(QStringLiteral("seconds"), QString(), QStringLiteral("T"), QStringLiteral("60"));
    const QCommandLineOption intervalOption(QStringLiteral("interval"), QString(), QStringLiteral("MS"), QStringLiteral("4000"));
    const QCommandLineOption serverOption(QStringLiteral("server"), QString(), QStringLiteral("PATH"),
                                          ServerProcess::defaultProgram());
    parser.addOptions({clientsOption, steadyOption, secondsOption, intervalOption, serverOption});
    parser.process(app);
    const int clientCount = parser.value(clientsOption).toInt();
    const int steadyCount = parser.value(steadyOption).toInt();
    const int seconds = parser.value(secondsOption).toInt();
    const QList<HostileClient::Kind> hostileKinds{
        HostileClient::Kind::Malformed, HostileClient::Kind::Malformed, HostileClient::Kind::NoLineFeed,
        HostileClient::Kind::RefusedName, HostileClient::Kind::ExtraLess, HostileClient::Kind::NeverReads};
    const int churnCount = clientCount - steadyCount - int(hostileKinds.size());
    if (steadyCount < 1 || churnCount < 0 || seconds < 1) {
        std::fprintf(stderr, "soak: needs at least %lld clients and one steady one\n",
                     static_cast<long long>(steadyCount + hostileKinds.size()));
        return 2;
    }
    raiseDescriptorLimit();

    SoakContext context;
    context.port = freePort();
    context.chatIntervalMs = parser.value(intervalOption).toInt();
    // The server logs every connection; only its start-up line matters here.
    ServerProcess server(ServerProcess::Log::Discarded, parser.value(serverOption));
    // Hundreds of connections flat out from one address: the limits that
    // protect a real server from that are lifted.
    const QStringList arguments{QStringLiteral("--address"), QStringLiteral("127.0.0.1"),
                                QStringLiteral("--port"), QString::number(context.port),
                                QStringLiteral("--max-per-address"), QStringLiteral("0"),
                                QStringLiteral("--max-sessions"), QStringLiteral("0"),
                                QStringLiteral("--registration-timeout"), QStringLiteral("0"),
                                QStringLiteral("--flood-rate"), QStringLiteral("0"), QStringLiteral("--no-discovery")};
    if (!server.start(arguments)) {
        std::fprintf(stderr, "soak: the server did not start: %s\n", qPrintable(server.errorString()));
        return 1;
    }
    const qint64 memoryAtStart = server.residentKiB();
    qint64 memoryPeak = memoryAtStart;

    // The steady clients register before any load and stay to the end.
    std::vector<std::unique_ptr<ChatClient>> steady;
    for (int i = 0; i < steadyCount; ++i) {
        const QByteArray name = "fisso" + QByteArray::number(i);
        context.steadyNames.insert(name);
        steady.push_back(std::make_unique<ChatClient>(ChatClient::Role::Steady, name, context));
        steady.back()->start();
    }
    const auto allSteadyRegistered = [&] {
        return std::all_of(steady.cbegin(), steady.cend(), [](const auto &client) { return client->isRegistered(); });
    };
    if (!waitFor(allSteadyRegistered, StartTimeoutMs)) {
        std::fprintf(stderr, "soak: the steady clients could not all register\n");
        return 1;
    }
    QList<int> watchers;
    for (const auto &client : steady)
        watchers.append(client->receiverId());

    std::vector<std::unique_ptr<ChatClient>> churning;
    for (int i = 0; i < churnCount; ++i) {
        churning.push_back(std::make_unique<ChatClient>(ChatClient::Role::Churn, "via" + QByteArray::number(i), context));
        churning.back()->start();
    }
    std::vector<std::unique_ptr<HostileClient>> hostile;
    for (int i = 0; i < hostileKinds.size(); ++i) {
        hostile.push_back(std::make_unique<HostileClient>(hostileKinds.at(i), i, context));
        hostile.back()->start();
    }

    QTimer memoryProbe;
    QObject::connect(&memoryProbe, &QTimer::timeout, [&] { memoryPeak = std::max(memoryPeak, server.residentKiB()); });
    memoryProbe.start(1000);
    waitFor([] { return false; }, seconds * 1000);
    memoryProbe.stop();

    // Everybody but the steady clients leaves; then every confirmed line
    // must reach them and the user list must be exactly theirs.
    for (const auto &client : hostile)
        client->finish();
    for (const auto &client : churning)
        client->finish();
    const bool churnLeft = waitFor([&] {
        return std::all_of(churning.cbegin(), churning.cend(), [](const auto &client) { return client->isDone(); });
    }, SettleTimeoutMs);
    const bool delivered = waitFor([&] { return context.ledger.allDelivered(watchers); }, SettleTimeoutMs);

    ChatClient &observer = *steady.front();
    const auto listIsExact = [&] {
        const QList<QByteArray> listed = observer.lastUserList();
        return listed.size() == context.steadyNames.size()
               && QSet<QByteArray>(listed.cbegin(), listed.cend()) == context.steadyNames;
    };
    // The server learns of resets in its own time: ask again until it has.
    bool registryExact = false;
    const QDeadlineTimer listDeadline(SettleTimeoutMs);
    while (!registryExact && !listDeadline.hasExpired()) {
        QEventLoop loop;
        QObject::connect(&observer, &ChatClient::userListReceived, &loop, &QEventLoop::quit);
        QTimer::singleShot(1000, &loop, &QEventLoop::quit);
        observer.requestUserList();
        loop.exec();
        registryExact = listIsExact();
    }

    const DeliveryLedger::Totals totals = context.ledger.totals(watchers);
    for (const QString &loss : context.ledger.describeLosses(watchers, 20))
        std::fprintf(stderr, "soak: lost: %s\n", qPrintable(loss));
    for (const auto &client : steady)
        client->finish();
    const bool steadyLeft = waitFor([&] {
        return std::all_of(steady.cbegin(), steady.cend(), [](const auto &client) { return client->isDone(); });
    }, SettleTimeoutMs);

    // The server still answers a newcomer, who is then the only user.
    SoakContext probeContext;
    probeContext.port = context.port;
    ChatClient probe(ChatClient::Role::Steady, "verifica", probeContext);
    probeContext.steadyNames.insert("verifica");
    probe.start();
    bool alive = waitFor([&] { return probe.isRegistered(); }, StartTimeoutMs);
    if (alive) {
        probe.requestUserList();
        alive = waitFor([&] { return probe.lastUserList() == QList<QByteArray>{"verifica"}; }, StartTimeoutMs);
    }
    probe.finish();
    waitFor([&] { return probe.isDone(); }, StartTimeoutMs);

    // Memory once every client has gone: give the server a moment to free
    // what the last sessions held, then take the lowest reading.
    qint64 memoryAtEnd = server.residentKiB();
    waitFor([&] {
        memoryAtEnd = std::min(memoryAtEnd, server.residentKiB());
        return memoryAtEnd <= memoryAtStart * 12 / 10;
    }, 5000);
    const double growth = memoryAtStart > 0 ? 100.0 * double(memoryAtEnd - memoryAtStart) / double(memoryAtStart) : 0;

    const SoakFaults &faults = context.faults;
    const bool passed = server.isRunning() && alive && churnLeft && steadyLeft && delivered && registryExact
                        && totals.lost == 0 && totals.duplicated == 0 && totals.reordered == 0
                        && faults.refusedWellBehaved == 0 && faults.droppedWellBehaved == 0 && faults.listErrors == 0
                        && faults.extraLessRelayed == 0 && faults.hostileAccepted == 0 && growth <= 20.0;

    std::printf("soak: %d clients (%d steady, %d churning, %lld hostile) for %d s, %lld connections "
                "(%lld clean leaves, %lld resets, %lld hostile sessions); chat lines sent %lld, confirmed %lld, "
                "delivered %lld; lost %lld, duplicated %lld, reordered %lld; user lists checked %lld, wrong %lld, "
                "exact at the end %s; every line in within the wait %s; refused %lld, dropped %lld, extra-less relayed %lld, hostile names accepted %lld; "
                "server alive %s; VmRSS start %s MiB, peak %s MiB, end %s MiB (%+.1f %%): %s\n",
                clientCount, steadyCount, churnCount, static_cast<long long>(hostile.size()), seconds,
                static_cast<long long>(context.counts.connections), static_cast<long long>(context.counts.cleanDisconnects),
                static_cast<long long>(context.counts.resets), static_cast<long long>(context.counts.hostileSessions),
                static_cast<long long>(totals.sent), static_cast<long long>(totals.confirmed),
                static_cast<long long>(totals.delivered), static_cast<long long>(totals.lost),
                static_cast<long long>(totals.duplicated), static_cast<long long>(totals.reordered),
                static_cast<long long>(context.counts.listChecks), static_cast<long long>(faults.listErrors),
                registryExact ? "yes" : "no", delivered ? "yes" : "no", static_cast<long long>(faults.refusedWellBehaved),
                static_cast<long long>(faults.droppedWellBehaved), static_cast<long long>(faults.extraLessRelayed),
                static_cast<long long>(faults.hostileAccepted), alive ? "yes" : "no",
                qPrintable(mebibytes(memoryAtStart)), qPrintable(mebibytes(memoryPeak)),
                qPrintable(mebibytes(memoryAtEnd)), growth, passed ? "PASS" : "FAIL");
    return passed ? 0 : 1;
}
