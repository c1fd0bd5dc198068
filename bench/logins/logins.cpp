// Logins against protected names at a steady rate. With --protect, protects
// NAMES names (login0, login1, ...) with one password, eight at a time, and
// exits. Otherwise opens a new connection every 1/RATE s for SECONDS s, each
// registering the next of those names not in use, giving the password when
// asked, and leaving once greeted. Prints one line: logins begun, greeted,
// refused (with the first refusal), still unanswered 10 s after the last
// began, the names skipped because still in use, the achieved rate, and the
// time from connect to greeting (p50, p99, max). Only 127.0.0.1.
//
// --prefix names the clients otherwise ("free", say, for names nobody
// protected: the same registrations without a password).
//
//   bench_logins --port P --protect [--names 400]
//   bench_logins --port P [--names 400] [--rate 200] [--seconds 30] [--prefix login]
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

#include "commatext.h"
#include "linereader.h"
#include "packet.h"

namespace {

const QByteArray Password = QByteArrayLiteral("una password da banco di prova");

QByteArray line(const QByteArray &command, const QByteArray &sender, const QByteArray &body,
                const QList<QByteArray> &extras = {})
{
    PacketRecord record = makePacket(command, sender, "Server", body, extras);
    EncodePacket(record, PacketVariant::Server);
    return record[PacketField::Line] + "\r\n";
}

// One connection that registers `name`, gives the password when asked, and
// then either protects the name or leaves; `done` gets whether it was greeted
// and the refusal otherwise.
class Login : public QObject
{
public:
    Login(const QByteArray &name, quint16 port, bool protect, std::function<void(bool, QByteArray)> done)
        : m_name(name)
        , m_protect(protect)
        , m_done(std::move(done))
    {
        QObject::connect(&m_socket, &QTcpSocket::connected, this, [this] {
            m_socket.write(line("Connessione", m_name, "Richiesta di connessione.", {"nomi"}));
        });
        QObject::connect(&m_socket, &QTcpSocket::readyRead, this, [this] { read(); });
        QObject::connect(&m_socket, &QTcpSocket::disconnected, this, [this] { finish(false, "closed"); });
        m_socket.connectToHost(QHostAddress::LocalHost, port);
    }

private:
    void read()
    {
        m_reader.feed(m_socket.readAll());
        QByteArray received;
        while (m_reader.takeLine(received)) {
            PacketRecord packet = receivedPacket(received);
            DecodePacket(packet);
            const QByteArray &command = packet.at(PacketField::Command);
            if (command == "Accesso") {
                m_socket.write(line("Accesso", m_name, Password));
            } else if (command == "Errore") {
                finish(false, packet.at(PacketField::Body));
            } else if (command == "Capacita") {
                if (!m_protect)
                    return finish(true, {});
                m_socket.write(line("Proteggi", m_name, CommaText::write({{}, Password})));
            } else if (command == "Proteggi") {
                finish(extraField(packet, 0) == "fatto", packet.at(PacketField::Body));
            }
        }
    }

    void finish(bool greeted, const QByteArray &refusal)
    {
        if (!m_done)
            return;
        auto done = std::exchange(m_done, {});
        m_socket.disconnect(this);
        m_socket.abort();
        done(greeted, refusal);
        deleteLater();
    }

    QByteArray m_name;
    bool m_protect;
    std::function<void(bool, QByteArray)> m_done;
    QTcpSocket m_socket;
    LineReader m_reader;
};

double percentile(std::vector<double> values, double fraction)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(fraction * double(values.size())))];
}

// Logs in at `rate` a second for `seconds` s, and prints the line.
int logIn(QCoreApplication &app, quint16 port, const QByteArray &prefix, int names, int rate, int seconds)
{
    std::vector<bool> inUse(size_t(names), false);
    std::vector<double> latenciesMs;
    int begun = 0;
    int greeted = 0;
    int refused = 0;
    int skipped = 0;
    QByteArray firstRefusal;
    int cursor = 0;
    QElapsedTimer clock;
    clock.start();
    QTimer pacer;
    pacer.setTimerType(Qt::PreciseTimer);
    pacer.setInterval(1);
    pacer.callOnTimeout([&] {
        // As many logins as the elapsed time calls for.
        const qint64 due = std::min<qint64>(clock.elapsed() * rate / 1000, qint64(rate) * seconds);
        while (begun + skipped < due) {
            const int index = cursor;
            cursor = (cursor + 1) % names;
            if (inUse[size_t(index)]) {
                ++skipped;
                continue;
            }
            inUse[size_t(index)] = true;
            ++begun;
            QElapsedTimer *started = new QElapsedTimer;
            started->start();
            new Login(prefix + QByteArray::number(index), port, false, [&, index, started](bool ok, const QByteArray &why) {
                inUse[size_t(index)] = false;
                if (ok) {
                    ++greeted;
                    latenciesMs.push_back(double(started->nsecsElapsed()) / 1e6);
                } else {
                    ++refused;
                    if (firstRefusal.isEmpty())
                        firstRefusal = why;
                }
                delete started;
            });
        }
        if (due == qint64(rate) * seconds) {
            pacer.stop();
            QTimer::singleShot(10000, &app, [&] { app.exit(0); });
        }
    });
    QTimer finished;
    finished.setInterval(50);
    finished.callOnTimeout([&] {
        if (!pacer.isActive() && greeted + refused == begun)
            app.exit(0);
    });
    pacer.start();
    finished.start();
    app.exec();
    const double elapsedS = double(clock.elapsed()) / 1000;
    std::printf("logins begun=%d greeted=%d refused=%d unanswered=%d skipped_busy=%d rate=%.1f/s "
                "login_p50_ms=%.1f login_p99_ms=%.1f login_max_ms=%.1f%s%s\n",
                begun, greeted, refused, begun - greeted - refused, skipped, double(greeted) / elapsedS,
                percentile(latenciesMs, 0.5), percentile(latenciesMs, 0.99), percentile(latenciesMs, 1.0),
                firstRefusal.isEmpty() ? "" : " first_refusal=", firstRefusal.constData());
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    const QCommandLineOption portOption("port", "server port on 127.0.0.1", "P");
    const QCommandLineOption namesOption("names", "protected names to log in with", "N", "400");
    const QCommandLineOption rateOption("rate", "logins per second", "R", "200");
    const QCommandLineOption secondsOption("seconds", "how long", "S", "30");
    const QCommandLineOption protectOption("protect", "protect the names, then exit");
    const QCommandLineOption prefixOption("prefix", "the names' first part", "TEXT", "login");
    parser.addOptions({portOption, namesOption, rateOption, secondsOption, protectOption, prefixOption});
    parser.process(app);
    const quint16 port = quint16(parser.value(portOption).toUInt());
    const int names = parser.value(namesOption).toInt();
    const int rate = parser.value(rateOption).toInt();
    const int seconds = parser.value(secondsOption).toInt();
    if (port == 0 || names <= 0 || rate <= 0 || seconds <= 0) {
        std::fprintf(stderr, "bench_logins --port P [--protect] [--names N] [--rate R] [--seconds S]\n");
        return 2;
    }

    if (!parser.isSet(protectOption))
        return logIn(app, port, parser.value(prefixOption).toUtf8(), names, rate, seconds);

    int protectedCount = 0;
    int protectFailures = 0;
    int nextToProtect = 0;
    std::function<void()> protectNext = [&] {
        if (nextToProtect == names)
            return;
        const QByteArray name = parser.value(prefixOption).toUtf8() + QByteArray::number(nextToProtect++);
        new Login(name, port, true, [&](bool ok, const QByteArray &why) {
            ok ? ++protectedCount : ++protectFailures;
            if (!ok && protectFailures == 1)
                std::fprintf(stderr, "protecting failed: %s\n", why.constData());
            if (protectedCount + protectFailures == names)
                app.exit(0);
            protectNext();
        });
    };
    for (int i = 0; i < 8; ++i)
        protectNext();
    app.exec();
    return protectFailures > 0 ? 1 : 0;
}
