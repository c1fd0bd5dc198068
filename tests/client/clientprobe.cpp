// Runs the client's search for servers, or its connection check, where a test
// puts it (in a network namespace of the test's own, so that the search's
// broadcasts stay inside it), and prints what it found, one line each:
//
//   clientprobe cerca PORT
//       every server found on PORT through ServerFinder::broadcastTargets(),
//       as "name|address|port|tls-port|users|you", or the text a user reads
//       when there is none
//   clientprobe verifica HOST PORT
//       each line of the connection check, as "Check Outcome: text"
//
// Exits 0 once done, 2 on bad arguments.

#include <QCoreApplication>
#include <QMetaEnum>
#include <QTextStream>

#include "connectionselftest.h"
#include "ports.h"
#include "serverfinder.h"

namespace {

int search(quint16 port)
{
    ServerFinder finder(ServerFinder::broadcastTargets());
    QTextStream out(stdout);
    QObject::connect(&finder, &ServerFinder::serverFound, [&out](const FoundServer &server) {
        const Discovery::ServerInfo &reply = server.reply;
        out << reply.name << '|' << server.address.toString() << '|' << reply.port << '|' << reply.tlsPort << '|'
            << reply.users << '|' << QHostAddress(reply.you).toString() << Qt::endl;
    });
    QObject::connect(&finder, &ServerFinder::finished, [&finder, &out] {
        if (finder.servers().isEmpty())
            out << ServerFinder::nothingFoundText() << Qt::endl;
        QCoreApplication::quit();
    });
    finder.start(port);
    return QCoreApplication::exec();
}

int check(const QString &host, quint16 port)
{
    ConnectionSelfTest selfTest;
    QTextStream out(stdout);
    QObject::connect(&selfTest, &ConnectionSelfTest::checked, [&out](const ConnectionSelfTest::Result &result) {
        out << QMetaEnum::fromType<ConnectionSelfTest::Check>().valueToKey(int(result.check)) << ' '
            << QMetaEnum::fromType<ConnectionSelfTest::Outcome>().valueToKey(int(result.outcome)) << ": "
            << result.text << Qt::endl;
    });
    QObject::connect(&selfTest, &ConnectionSelfTest::finished, &QCoreApplication::quit);
    selfTest.start(host, port, false);
    return QCoreApplication::exec();
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments().mid(1);
    const std::optional<quint16> port = Ports::parse(arguments.value(arguments.size() - 1));
    if (arguments.value(0) == QLatin1String("cerca") && arguments.size() == 2 && port)
        return search(*port);
    if (arguments.value(0) == QLatin1String("verifica") && arguments.size() == 3 && port)
        return check(arguments.at(1), *port);
    QTextStream(stderr) << "Uso: clientprobe cerca PORTA | clientprobe verifica HOST PORTA" << Qt::endl;
    return 2;
}
