// Times the history store: lines stored per second through append() and
// flush(), the first page of search results over all of them, and the
// file's size per line. The lines are made from a small Italian word list
// with a fixed seed, so every run stores the same ones.
//
//   build/bench/history/bench_history [lines]      (1,000,000 unless told otherwise)

#include "chatline.h"
#include "commatext.h"
#include "historystore.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTextStream>

#include <algorithm>
#include <functional>
#include <vector>

namespace {

// Lines are built and appended in chunks of this many, with one flush() after each chunk; 25,000
// lines make chunks of 10,000, 10,000 and 5,000.
constexpr int ChunkLines = 10000;
// Each timed case runs this many times; timeRuns reports the middle of the five sorted times as
// the median.
constexpr int Runs = 5;
// A search case passes when its median is under this; only the search cases decide the exit code,
// not the lastLines timings.
constexpr double TargetMs = 100.0;
// Private lines go to one of this many peers, collega0 to collega19.
constexpr int PeerCount = 20;

// The accented words are what the "no accent" case searches for without their accents.
const QList<QByteArray> Words{
    "ciao", "come", "stai", "bene", "grazie", "perché", "però", "così", "già", "più", "città", "caffè",
    "università", "domani", "oggi", "sera", "mattina", "lavoro", "casa", "pranzo", "cena", "riunione",
    "progetto", "server", "file", "cartella", "invio", "ricevuto", "messaggio", "chat", "amico", "amica",
    "ragazzi", "tutti", "nessuno", "qualcuno", "sempre", "mai", "forse", "certo", "allora", "quindi",
    "anche", "ancora", "adesso", "dopo", "prima", "subito", "andiamo", "vediamo", "facciamo", "senti",
    "scusa", "aspetta", "arrivo", "parto", "torno", "finito", "iniziato", "problema", "soluzione",
    "rete", "stampante", "ufficio", "telefono", "numero", "nome", "venerdì", "lunedì",
    "settimana", "mese", "anno", "pizza", "gelato", "partita", "squadra", "libro", "film", "musica"};

QByteArray sentence(QRandomGenerator &random)
{
    // bounded(10) yields 0 to 9, so a sentence has 3 to 12 words, each drawn with repeats allowed.
    const int count = 3 + random.bounded(10);
    QByteArray text;
    for (int i = 0; i < count; ++i) {
        if (i > 0)
            text += ' ';
        text += Words.at(random.bounded(Words.size()));
    }
    return text;
}

// Line `index` of the run: most in the public chat, the rest private
// messages and private chats with twenty peers, one every 30 seconds.
ChatLine line(QRandomGenerator &random, int index, bool &inPrivateWindow)
{
    // A fixed start keeps every line's time the same on every run.
    static const QDateTime start(QDate(2023, 1, 1), QTime(8, 0));
    ChatLine line;
    // Thirty seconds a line is 2,880 lines a day, so the default million lines span about 347
    // days.
    line.time = start.addSecs(qint64(index) * 30);
    inPrivateWindow = false;
    // About eight lines in ten are public chat from one of fifty senders; the rest are private,
    // half in a private chat window and half as private messages.
    if (random.bounded(10) < 8) {
        line.kind = ChatLine::Kind::Chat;
        line.sender = QStringLiteral("utente%1").arg(random.bounded(50));
    } else {
        line.conversation = QStringLiteral("collega%1").arg(random.bounded(PeerCount));
        inPrivateWindow = random.bounded(2) == 1;
        line.kind = inPrivateWindow ? ChatLine::Kind::PrivateChat : ChatLine::Kind::PrivateMessage;
        line.sender = line.conversation;
        line.recipient = QStringLiteral("io");
    }
    QList<QByteArray> items{sentence(random)};
    // One line in five gets a second sentence as a second comma-text item.
    if (random.bounded(5) == 0)
        items << sentence(random);
    line.body = CommaText::write(items);
    return line;
}

// The median and slowest of Runs timings in milliseconds, and the result count of the last run.
struct Timing
{
    double medianMs;
    double maxMs;
    qsizetype results;
};

Timing timeRuns(const std::function<qsizetype()> &run)
{
    std::vector<double> times;
    qsizetype results = 0;
    for (int i = 0; i < Runs; ++i) {
        QElapsedTimer timer;
        timer.start();
        results = run();
        times.push_back(timer.nsecsElapsed() / 1e6);
    }
    std::sort(times.begin(), times.end());
    // With five sorted times, index 2 is the median and back() the slowest.
    return {times.at(times.size() / 2), times.back(), results};
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    const int lineCount = argc > 1 ? QByteArray(argv[1]).toInt() : 1000000;
    QTemporaryDir dir;
    HistoryStore store(dir.path());
    if (!store.open()) {
        out << "history: " << store.errorString() << Qt::endl;
        return 1;
    }

    // A fixed seed makes every run build the same lines in the same order.
    QRandomGenerator random(20240501);
    QElapsedTimer total;
    QElapsedTimer appending;
    qint64 appendNs = 0;
    total.start();
    for (int done = 0; done < lineCount;) {
        const int chunk = std::min(ChunkLines, lineCount - done);
        std::vector<std::pair<ChatLine, bool>> lines;
        lines.reserve(chunk);
        for (int i = 0; i < chunk; ++i) {
            bool inPrivateWindow = false;
            const ChatLine made = line(random, done + i, inPrivateWindow);
            lines.emplace_back(made, inPrivateWindow);
        }
        // Only the append() calls go into appendNs; building the lines and flush() count only in
        // the total time, so inserts_per_s includes them.
        appending.start();
        for (const auto &[made, inPrivateWindow] : lines)
            store.append(made, inPrivateWindow);
        appendNs += appending.nsecsElapsed();
        store.flush();
        done += chunk;
    }
    const double seconds = total.nsecsElapsed() / 1e9;
    out << "history insert lines=" << lineCount << " seconds=" << seconds
        << " inserts_per_s=" << qRound64(lineCount / seconds) << " append_us=" << appendNs / 1e3 / lineCount
        << Qt::endl;

    // The on-disk size adds the "-wal" file beside the store's file; QFile::size() gives 0 for a
    // file that does not exist.
    const qint64 bytes = QFile(store.filePath()).size() + QFile(store.filePath() + QStringLiteral("-wal")).size();
    out << "history size bytes=" << bytes << " bytes_per_line=" << double(bytes) / lineCount
        << " mib_per_million_lines=" << double(bytes) / lineCount * 1e6 / (1024 * 1024) << Qt::endl;

    struct Case
    {
        const char *name;
        HistoryQuery query;
    };
    // lineCount / (24 * 120) is the number of whole days the lines span at 120 per hour; for the
    // default count, a month back from the last day lies inside the stored range, so the dated
    // cases have lines to find.
    const QDate lastMonth = QDate(2023, 1, 1).addDays(lineCount / (24 * 120)).addMonths(-1);
    const std::vector<Case> cases{
        {"word", {QStringLiteral("ciao"), {}, {}, {}, 100, 0}},
        {"prefix", {QStringLiteral("ci"), {}, {}, {}, 100, 0}},
        {"no accent", {QStringLiteral("perche citta"), {}, {}, {}, 100, 0}},
        {"three words", {QStringLiteral("caffè domani pranzo"), {}, {}, {}, 100, 0}},
        {"one peer", {QStringLiteral("ciao"), QStringLiteral("collega7"), {}, {}, 100, 0}},
        {"public chat", {QStringLiteral("riunione"), QString(), {}, {}, 100, 0}},
        {"a month ago", {QStringLiteral("pizza"), {}, lastMonth, lastMonth.addDays(6), 100, 0}},
        {"rare pair", {QStringLiteral("gelato stampante università venerdì"), {}, {}, {}, 100, 0}},
        {"no match", {QStringLiteral("zucchero"), {}, {}, {}, 100, 0}},
        {"fifth page", {QStringLiteral("lavoro"), {}, {}, {}, 100, 400}},
        {"a day, no words", {QString(), {}, lastMonth, lastMonth, 100, 0}},
    };
    bool met = true;
    for (const Case &c : cases) {
        // The lambda returns only the count, so each timing holds just the search and its result
        // list.
        const Timing timing = timeRuns([&] { return store.search(c.query).size(); });
        met = met && timing.medianMs < TargetMs;
        out << "history search \"" << c.name << "\" median_ms=" << timing.medianMs << " max_ms=" << timing.maxMs
            << " results=" << timing.results << Qt::endl;
    }
    const Timing last = timeRuns([&] { return store.lastLines(HistoryStore::MainWindow, {}, 200).size(); });
    out << "history lastLines main window 200 median_ms=" << last.medianMs << " max_ms=" << last.maxMs << Qt::endl;
    // collega3 is among the peers that line() draws from, so with many lines its private chat
    // window has lines to return.
    const Timing chat = timeRuns(
        [&] { return store.lastLines(HistoryStore::PrivateWindow, QStringLiteral("collega3"), 200).size(); });
    out << "history lastLines private chat 200 median_ms=" << chat.medianMs << " max_ms=" << chat.maxMs << Qt::endl;
    out << "history target first page under " << TargetMs << " ms: " << (met ? "ok" : "missed") << Qt::endl;
    return met ? 0 : 1;
}
