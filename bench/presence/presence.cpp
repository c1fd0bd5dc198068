// What a change of state costs the server. CLIENTS clients register on
// 127.0.0.1 asking for presence; then, for SECONDS s, CHANGES a minute in all
// go from clients picked in turn (each says "assente" then "disponibile",
// alternately). Every client counts the changes it is told of. Prints one
// line: changes, deliveries expected and received, the server's CPU time and
// the bytes the clients received over the changes, per change and per
// delivery.
//
//   bench_presence --port P --pid SERVER_PID [--clients 5000] [--changes 500] [--seconds 60]
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QHostAddress>
#include <QTcpSocket>
#include <QTimer>

#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

#include <unistd.h>

#include "linereader.h"
#include "packet.h"

namespace {

// Builds one line in the server variant, with CRLF appended for the line reader on the other side.
QByteArray line(const QByteArray &command, const QByteArray &sender, const QByteArray &body,
                const QList<QByteArray> &extras)
{
    PacketRecord record = makePacket(command, sender, "Server", body, extras);
    EncodePacket(record, PacketVariant::Server);
    return record[PacketField::Line] + "\r\n";
}

// CPU seconds (utime + stime) of process `pid`.
double cpuSeconds(qint64 pid)
{
    QFile file(QStringLiteral("/proc/%1/stat").arg(pid));
    // Returns 0 when the file cannot be opened, for example when the process is gone.
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray stat = file.readAll();
    // The command name in parentheses may contain spaces, so counting starts after the last ')'
    // and its following space. In that list the state is index 0, so utime and stime (fields 14
    // and 15 of the whole line) are indices 11 and 12.
    const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
    // Converts clock ticks to seconds with the system's tick rate.
    return double(fields.value(11).toLongLong() + fields.value(12).toLongLong()) / double(sysconf(_SC_CLK_TCK));
}

// One connection. ready is set on its first Capacita, and away flips on each change to choose the
// next Stato line.
struct Client
{
    QByteArray name;
    std::unique_ptr<QTcpSocket> socket;
    LineReader reader;
    bool ready = false;
    bool away = false;
};

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    const QCommandLineOption portOption("port", "server port on 127.0.0.1", "P");
    const QCommandLineOption pidOption("pid", "server process", "PID");
    const QCommandLineOption clientsOption("clients", "clients", "N", "5000");
    const QCommandLineOption changesOption("changes", "changes a minute in all", "C", "500");
    const QCommandLineOption secondsOption("seconds", "how long", "S", "60");
    parser.addOptions({portOption, pidOption, clientsOption, changesOption, secondsOption});
    parser.process(app);
    const quint16 port = quint16(parser.value(portOption).toUInt());
    const qint64 pid = parser.value(pidOption).toLongLong();
    const int count = parser.value(clientsOption).toInt();
    const int perMinute = parser.value(changesOption).toInt();
    const int seconds = parser.value(secondsOption).toInt();
    if (port == 0 || pid <= 0 || count <= 0 || perMinute <= 0 || seconds <= 0) {
        std::fprintf(stderr, "bench_presence --port P --pid PID [--clients N] [--changes C] [--seconds S]\n");
        return 2;
    }

    // Sized once and never resized, so the references to clients captured in the lambdas stay
    // valid.
    std::vector<Client> clients(static_cast<size_t>(count));
    int ready = 0;
    std::function<void()> onReady;
    qint64 received = 0;
    qint64 bytes = 0;
    const auto readFrom = [&](Client &client) {
        const QByteArray data = client.socket->readAll();
        bytes += data.size();
        client.reader.feed(data);
        QByteArray received_line;
        while (client.reader.takeLine(received_line)) {
            PacketRecord packet = receivedPacket(received_line);
            DecodePacket(packet);
            const QByteArray &command = packet.at(PacketField::Command);
            // Only the first Capacita counts as a registration. When all have registered, exec
            // returns 0; otherwise onReady starts one more connection, keeping about 200 pending.
            if (command == "Capacita" && !client.ready) {
                client.ready = true;
                if (++ready == count)
                    app.exit(0);
                onReady();
            } else if (command == "Stato" && packet.at(PacketField::Recipient) == "All") {
                ++received;
            }
        }
    };
    // A few hundred connect at a time, so that the server's backlog never overflows.
    int started = 0;
    const auto connectNext = [&] {
        if (started == count)
            return;
        Client &client = clients[size_t(started)];
        client.name = "p" + QByteArray::number(started++);
        client.socket = std::make_unique<QTcpSocket>();
        QObject::connect(client.socket.get(), &QTcpSocket::connected, [&client] {
            client.socket->write(line("Connessione", client.name, "Richiesta di connessione.", {"stato"}));
        });
        QObject::connect(client.socket.get(), &QTcpSocket::readyRead, [&client, &readFrom] { readFrom(client); });
        client.socket->connectToHost(QHostAddress::LocalHost, port);
    };
    onReady = connectNext;
    // Starts 200 connections; each registration then starts another.
    for (int i = 0; i < 200; ++i)
        connectNext();
    // After 120 s, exec returns 1 and the run stops with the registration count.
    QTimer::singleShot(120000, &app, [&] { app.exit(1); });
    if (app.exec() != 0) {
        std::fprintf(stderr, "only %d of %d clients registered\n", ready, count);
        return 1;
    }

    // CPU time and bytes are measured from here, so registration traffic is excluded.
    const double cpuBefore = cpuSeconds(pid);
    bytes = 0;
    // Integer division; for example, 500 a minute over 90 s gives 750 changes.
    const qint64 changes = qint64(perMinute) * seconds / 60;
    qint64 sent = 0;
    size_t next = 0;
    QElapsedTimer clock;
    clock.start();
    QTimer pacer;
    pacer.setInterval(5);
    pacer.callOnTimeout([&] {
        // Due changes grow with elapsed time; for example, 500 a minute after 6000 ms gives 50,
        // capped at the total.
        const qint64 due = std::min(changes, clock.elapsed() * perMinute / 60000);
        for (; sent < due; ++sent) {
            Client &client = clients[next];
            // Picks clients round-robin; after a full wrap, each client flips its state back.
            next = (next + 1) % clients.size();
            client.away = !client.away;
            client.socket->write(client.away ? line("Stato", client.name, "in pausa", {"assente"})
                                             : line("Stato", client.name, {}, {"disponibile"}));
        }
        // Stops early once every change is sent and every delivery counted. Otherwise the timer
        // below ends the loop, and the line is printed anyway.
        if (sent == changes && received >= changes * count)
            app.exit(0);
    });
    pacer.start();
    QTimer::singleShot((seconds + 30) * 1000, &app, [&] { app.exit(1); });
    app.exec();
    const double cpu = cpuSeconds(pid) - cpuBefore;
    // Guards against zero changes, for example when perMinute × seconds is below 60.
    const double perChange = changes > 0 ? 1.0 / double(changes) : 0;
    std::printf("clients=%d changes=%lld expected=%lld received=%lld server_cpu_s=%.3f cpu_ms_per_change=%.3f "
                "bytes=%lld bytes_per_change=%.0f bytes_per_delivery=%.1f\n",
                count, changes, changes * count, received, cpu, cpu * 1000 * perChange, bytes,
                double(bytes) * perChange, received > 0 ? double(bytes) / double(received) : 0.0);
    // The exit status is 0 only when the deliveries match the expected count exactly.
    return received == changes * count ? 0 : 1;
}
