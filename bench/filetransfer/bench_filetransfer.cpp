// File transfer rate between two clients on 127.0.0.1, next to a plain copy
// of the same file over one loopback TCP connection. A server core and two
// clients (anna and bruno) run in this process; anna opens a private chat
// with bruno and sends the file with the chat window's "Invio file", the way
// a user does. Both chat windows are shown and asked to repaint every frame
// meanwhile; the longest gap between their paints tells whether a window
// stalled. Each round copies the file once each way (ours and the plain
// copy, taking turns at going first) and checks the received bytes against
// the source's size and hash.
//
//   QT_QPA_PLATFORM=offscreen build/bench/filetransfer/bench_filetransfer [MiB [rounds]]
//
// Exits 1 when our best rate is under 80 % of the plain copy's best, or a
// window went 100 ms or more without a paint.

#include "clientparts.h"
#include "clientsession.h"
#include "clientwindows.h"
#include "fakeprompts.h"
#include "freeport.h"
#include "messageview.h"
#include "NDPrivateMessenger.h"
#include "plaincopy.h"
#include "randomfile.h"
#include "repaintwatch.h"
#include "servercore.h"

#include <QAction>
#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTextStream>

#include <algorithm>
#include <functional>
#include <vector>

#include <time.h>
#include <unistd.h>

namespace {

constexpr qint64 MiB = 1024 * 1024;
constexpr int SetupTimeoutMs = 10000;
constexpr int TransferTimeoutMs = 600000;
constexpr double TargetRatio = 0.8;
constexpr double PaintGapLimitMs = 100.0;

// Runs the event loop until `done` holds or the time is up.
bool waitUntil(const std::function<bool()> &done, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

// The source file, on the disk before the first round so that its write-back
// does not slow that round down.
bool writeSourceFile(const QString &path, qint64 size)
{
    if (!writeRandomFile(path, size, 2024))
        return false;
    QFile file(path);
    return file.open(QIODevice::ReadOnly) && ::fsync(file.handle()) == 0;
}

// The number of conversation lines of `window` that start with `text`.
int linesStartingWith(const ChatWindowBase *window, const QString &text)
{
    const QStringList &lines = window->ViewerMessages->MemoMessages();
    return int(std::count_if(lines.cbegin(), lines.cend(), [&](const QString &line) { return line.startsWith(text); }));
}

double mibPerSecond(qint64 bytes, qint64 elapsedNs)
{
    return elapsedNs > 0 ? bytes / double(MiB) / (elapsedNs / 1e9) : 0.0;
}

// CPU time this process has used so far, user and system, in seconds.
double processCpuSeconds()
{
    timespec time{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &time);
    return double(time.tv_sec) + time.tv_nsec / 1e9;
}

struct Measurement
{
    bool ok = false;
    double mibPerSecond = 0.0;
    double cpuSeconds = 0.0;
    // Longest gaps while our transfer ran.
    double annaPaintGapMs = 0.0;
    double brunoPaintGapMs = 0.0;
    double tickGapMs = 0.0;
};

// Sends a file of `size` bytes `rounds` times each way; 0 when the targets are met.
int run(qint64 size, int rounds)
{
    QTextStream out(stdout);
    FakePrompts prompts;
    QTemporaryDir dir;
    if (!dir.isValid() || !QDir(dir.path()).mkpath(QStringLiteral("bruno"))) {
        out << "cannot make a temporary folder" << Qt::endl;
        return 2;
    }
    const QString source = dir.filePath(QStringLiteral("grande.bin"));
    const QString received = dir.filePath(QStringLiteral("bruno/grande.bin"));
    const QString copied = dir.filePath(QStringLiteral("copia.bin"));
    if (!writeSourceFile(source, size)) {
        out << "cannot write " << source << Qt::endl;
        return 2;
    }
    const QByteArray sourceHash = fileHash(source);
    auto arrivedWhole = [&](const QString &path) {
        const bool whole = QFileInfo(path).size() == size && fileHash(path) == sourceHash;
        QFile::remove(path);
        return whole;
    };

    ClientSettings globalSettings;
    globalSettings.ProgramDir = dir.path();
    clientWindows().settings = &globalSettings;
    // The chat and file ports lie next to the server's.
    const quint16 port = freeTcpPort(4);
    ServerCore server;
    server.setAdmission(AdmissionSettings::unlimited());
    if (!server.listen(QHostAddress::LocalHost, port)) {
        out << "cannot listen: " << server.errorString() << Qt::endl;
        return 2;
    }
    ClientParts anna(QStringLiteral("anna"), port, dir.filePath(QStringLiteral("anna")));
    ClientParts bruno(QStringLiteral("bruno"), port, dir.filePath(QStringLiteral("bruno")));
    anna.session->serverLink().ConnectToServer();
    bruno.session->serverLink().ConnectToServer();
    if (!waitUntil([&] { return server.userNames().size() == 2; }, SetupTimeoutMs)) {
        out << "the clients did not log in" << Qt::endl;
        return 2;
    }
    anna.session->RequestPrivateChat(QStringLiteral("bruno"));
    if (!waitUntil([&] { return bruno.chat() && anna.chat()->chat()->link()->isPeerConnected(); }, SetupTimeoutMs)) {
        out << "the private chat did not open" << Qt::endl;
        return 2;
    }
    TFormPrivate *annaChat = anna.chat();
    TFormPrivate *brunoChat = bruno.chat();
    RepaintWatch watch;
    watch.watch(annaChat);
    watch.watch(brunoChat);

    auto sendOurs = [&] {
        Measurement result;
        const QString end = QStringLiteral("Fine transazione");
        const int annaEnds = linesStartingWith(annaChat, end);
        const int brunoEnds = linesStartingWith(brunoChat, end);
        prompts.fileAnswers = QStringList{source};
        watch.restart();
        const double cpuAtStart = processCpuSeconds();
        QElapsedTimer clock;
        clock.start();
        annaChat->ActionInvioFile->trigger();
        const bool ended = waitUntil([&] {
            return linesStartingWith(annaChat, end) > annaEnds && linesStartingWith(brunoChat, end) > brunoEnds;
        }, TransferTimeoutMs);
        result.mibPerSecond = mibPerSecond(size, clock.nsecsElapsed());
        result.cpuSeconds = processCpuSeconds() - cpuAtStart;
        result.annaPaintGapMs = watch.longestPaintGapMs(annaChat);
        result.brunoPaintGapMs = watch.longestPaintGapMs(brunoChat);
        result.tickGapMs = watch.longestTickGapMs();
        result.ok = ended && prompts.errors.isEmpty() && linesStartingWith(annaChat, QStringLiteral("Fallita")) == 0
                    && linesStartingWith(brunoChat, QStringLiteral("Ricezione fallita")) == 0 && arrivedWhole(received);
        return result;
    };
    auto copyPlain = [&] {
        const double cpuAtStart = processCpuSeconds();
        const PlainCopyResult copy = plainCopy(source, copied);
        const double cpuSeconds = processCpuSeconds() - cpuAtStart;
        if (!copy.error.isEmpty())
            out << "plain copy: " << copy.error << Qt::endl;
        return Measurement{copy.ok && arrivedWhole(copied), mibPerSecond(copy.bytes, copy.elapsedNs), cpuSeconds};
    };

    out << "filetransfer size_mib=" << size / MiB << " rounds=" << rounds << Qt::endl;
    bool allOk = true;
    double bestOurs = 0.0;
    double bestPlain = 0.0;
    double longestGapMs = 0.0;
    std::vector<double> ratios;
    for (int round = 1; round <= rounds; ++round) {
        // Alternate which goes first, so neither always meets the other's disk write-back.
        const Measurement first = round % 2 ? sendOurs() : copyPlain();
        const Measurement second = round % 2 ? copyPlain() : sendOurs();
        const Measurement &ours = round % 2 ? first : second;
        const Measurement &plain = round % 2 ? second : first;
        longestGapMs = std::max({longestGapMs, ours.annaPaintGapMs, ours.brunoPaintGapMs});
        ratios.push_back(ours.mibPerSecond / qMax(plain.mibPerSecond, 1e-9));
        out << "round " << round << ": ours_mib_s=" << ours.mibPerSecond << (ours.ok ? "" : " (FAILED)")
            << " cpu_s=" << ours.cpuSeconds << " plain_mib_s=" << plain.mibPerSecond << (plain.ok ? "" : " (FAILED)")
            << " cpu_s=" << plain.cpuSeconds
            << " ratio=" << ratios.back()
            << " longest_paint_gap_ms anna=" << ours.annaPaintGapMs << " bruno=" << ours.brunoPaintGapMs
            << " longest_tick_gap_ms=" << ours.tickGapMs
            << Qt::endl;
        allOk = allOk && ours.ok && plain.ok;
        bestOurs = qMax(bestOurs, ours.mibPerSecond);
        bestPlain = qMax(bestPlain, plain.mibPerSecond);
    }
    const double ratio = bestOurs / qMax(bestPlain, 1e-9);
    const bool ok = allOk && ratio >= TargetRatio && longestGapMs < PaintGapLimitMs;
    // Other work on the machine moves single rounds either way; the median round shows the usual ratio.
    std::sort(ratios.begin(), ratios.end());
    out << "filetransfer best: ours_mib_s=" << bestOurs << " plain_mib_s=" << bestPlain << " ratio=" << ratio
        << " median_round_ratio=" << ratios.at(ratios.size() / 2)
        << " longest_paint_gap_ms=" << longestGapMs
        << (ok ? " (ok)" : " (missed: bytes differ, ratio under 0.8, or a paint gap of 100 ms or more)") << Qt::endl;
    return ok ? 0 : 1;
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    const qint64 size = (argc > 1 ? QByteArray(argv[1]).toLongLong() : 1024) * MiB;
    const int rounds = argc > 2 ? qMax(1, QByteArray(argv[2]).toInt()) : 3;
    const int result = run(size, rounds);
    // The windows read the registry while they close, so it is cleared after them.
    clientWindows() = ClientWindows();
    return result;
}
