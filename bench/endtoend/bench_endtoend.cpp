// End-to-end time of a chat line through the client: a server core, the
// client's session with its connection manager and main window, wired as the
// program wires them, in this process, and another client (a plain socket)
// sending 1,000 Chat lines at 100 per second. Each line carries the time it
// was written; the time taken is read when the line is in the conversation
// store and the view. The sender's write comes just before the server's, so
// these times are an upper bound. With --history, every line is also kept in
// a history file in a temporary folder, as the program keeps it.
//
//   QT_QPA_PLATFORM=offscreen build/bench/endtoend/bench_endtoend [--history]

#include "NDClientConnectionMgrForm.h"
#include "NDMessenger.h"
#include "clientsession.h"
#include "fakeprompts.h"
#include "freeport.h"
#include "historystore.h"
#include "messageview.h"
#include "packet.h"
#include "registeredwindows.h"
#include "preferences.h"
#include "servercore.h"
#include "serverlink.h"
#include "sessionhistory.h"

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTcpSocket>
#include <QTextStream>
#include <QTimer>

#include <algorithm>
#include <memory>
#include <vector>

namespace {

constexpr int lineCount = 1000;
constexpr int intervalMs = 10; // 100 lines per second
constexpr int timeLimitMs = 60000;
constexpr double targetP99Ms = 10.0;

QByteArray packetLine(const QByteArray &command, const QByteArray &sender, const QByteArray &recipient,
                      const QByteArray &body)
{
    PacketRecord record = makePacket(command, sender, recipient, body);
    EncodePacket(record, PacketVariant::Client, sender);
    return record.at(PacketField::Line) + "\r\n";
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QTextStream out(stdout);
    FakePrompts prompts;
    ServerCore server;
    server.setAdmission(AdmissionSettings::unlimited());
    const quint16 port = freeTcpPort();
    if (!server.listen(QHostAddress::LocalHost, port)) {
        out << "cannot listen: " << server.errorString() << Qt::endl;
        return 2;
    }
    RegisteredMainWindows windows(port);
    const bool withHistory = QCoreApplication::arguments().contains(QStringLiteral("--history"));
    QTemporaryDir historyFolder;
    Preferences preferences;
    std::unique_ptr<HistoryStore> store;
    std::unique_ptr<SessionHistory> history;
    if (withHistory) {
        store = std::make_unique<HistoryStore>(historyFolder.path());
        if (!store->open()) {
            out << "cannot open the history: " << store->errorString() << Qt::endl;
            return 2;
        }
        history = std::make_unique<SessionHistory>(*windows.windows, *store, preferences);
    }
    TFormConnectionMgr &manager = *windows.manager;
    TFormMain &main = *windows.main;
    ServerLink &link = windows.session->serverLink();

    QElapsedTimer clock;
    clock.start();
    std::vector<qint64> sentNs(lineCount, -1);
    std::vector<double> latenciesMs;
    latenciesMs.reserve(lineCount);

    // Every change of the view: the newest store line tells which message arrived.
    static const QRegularExpression marker(QStringLiteral("^e2e (\\d+)\\b"));
    const MessageView *view = main.ViewerMessages;
    QObject::connect(view, &MessageView::viewTextChanged, &app, [&] {
        const QStringList &lines = view->MemoMessages();
        if (lines.isEmpty())
            return;
        const QRegularExpressionMatch match = marker.match(lines.constLast());
        if (!match.hasMatch())
            return;
        const int index = match.captured(1).toInt();
        if (index >= 0 && index < lineCount && sentNs[size_t(index)] >= 0) {
            latenciesMs.push_back((clock.nsecsElapsed() - sentNs[size_t(index)]) / 1e6);
            sentNs[size_t(index)] = -1;
            if (int(latenciesMs.size()) == lineCount)
                QCoreApplication::quit();
        }
    });

    QTcpSocket sender;
    int sent = 0;
    QTimer pace;
    pace.setTimerType(Qt::PreciseTimer);
    QObject::connect(&pace, &QTimer::timeout, &app, [&] {
        if (sent == lineCount) {
            pace.stop();
            return;
        }
        sentNs[size_t(sent)] = clock.nsecsElapsed();
        sender.write(packetLine("Chat", "bruno", "All", "\"e2e " + QByteArray::number(sent) + '"'));
        ++sent;
    });
    // Bruno starts sending once the server has greeted him; anna connects first.
    QObject::connect(&sender, &QTcpSocket::readyRead, &app, [&] {
        sender.readAll();
        if (!pace.isActive() && sent == 0)
            pace.start(intervalMs);
    });
    QObject::connect(&link, &ServerLink::stateChanged, &app, [&] {
        if (link.isConnected() && sender.state() == QAbstractSocket::UnconnectedState) {
            sender.connectToHost(QHostAddress::LocalHost, port);
            sender.write(packetLine("Connessione", "bruno", "Server", "Richiesta di connessione."));
        }
    });
    QTimer::singleShot(timeLimitMs, &app, [] { QCoreApplication::exit(3); });
    manager.ActionConnetti->trigger();
    const int result = QCoreApplication::exec();

    std::sort(latenciesMs.begin(), latenciesMs.end());
    auto at = [&](double fraction) {
        return latenciesMs.empty() ? 0.0 : latenciesMs[std::min(latenciesMs.size() - 1, size_t(fraction * latenciesMs.size()))];
    };
    const bool ok = result == 0 && at(0.99) < targetP99Ms;
    history.reset(); // writes what is still queued
    HistoryQuery everything;
    everything.limit = lineCount + 10;
    const int kept = store ? int(store->search(everything).size()) : 0;
    out << "endtoend" << (withHistory ? QStringLiteral(" history=on kept=%1").arg(kept) : QString())
        << " lines=" << lineCount << " rate_per_s=" << 1000 / intervalMs << " received=" << latenciesMs.size()
        << " p50_ms=" << at(0.5) << " p99_ms=" << at(0.99) << " max_ms=" << at(1.0)
        << (ok ? " (ok)" : " (missed: p99 10 ms or more, or lines lost)") << Qt::endl;
    return ok ? 0 : 1;
}
