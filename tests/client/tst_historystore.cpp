/*
 * Tests HistoryStore, which keeps chat lines in an SQLite file named Cronologia.sqlite in the
 * program folder, guarded by a lock file beside it. Lines go in through append, which queues them;
 * they are written on flush or when the store is destroyed. They come back through lastLines per
 * window, full-text search with paging, around and conversations. A Connection class of the test's
 * own opens the same file through Qt's QSQLITE driver to check columns, build older file versions
 * for the migration cases and hold locks. Other cases cover unusable files, a second store or
 * another process on the file, a newer format, a flood of lines and a full disk.
 */
#include <QTest>

#include "chatline.h"
#include "commatext.h"
#include "historystore.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLockFile>
#include <QMetaEnum>
#include <QProcess>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <csignal>
#include <ctime>
#include <memory>
#include <sys/resource.h>

using Kind = ChatLine::Kind;
using Status = HistoryStore::Status;

namespace {

// Ten seconds for waits on processes and signals.
constexpr int WaitMs = 10000;

// A summer and a winter time of the time zone the test runs in.
const QDateTime Summer(QDate(2024, 7, 14), QTime(21, 30, 5, 250));
// Milliseconds are non-zero so the round trip through time_utc, which keeps three decimals, is
// checked to the millisecond.
const QDateTime Winter(QDate(2024, 1, 9), QTime(8, 1, 2, 3));

ChatLine chatLine(Kind kind, const QString &conversation, const QByteArray &body, const QDateTime &time = Summer)
{
    ChatLine line;
    line.kind = kind;
    line.conversation = conversation;
    // Public lines get a fixed sender and no recipient; private ones come from the peer to a fixed
    // recipient.
    line.sender = conversation.isEmpty() ? QStringLiteral("anna") : conversation;
    line.recipient = conversation.isEmpty() ? QString() : QStringLiteral("io");
    line.body = body;
    line.time = time;
    return line;
}

ChatLine publicLine(const QByteArray &body, const QDateTime &time = Summer)
{
    return chatLine(Kind::Chat, {}, body, time);
}

QByteArray readAll(const QString &path)
{
    QFile file(path);
    // A missing or unreadable file gives an empty array, so a before-and-after comparison also
    // covers a file that must stay absent.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeAll(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    // Truncate, so shorter content replaces the file whole.
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
}

QByteArray floodLine(int number)
{
    // Numbered so each line of a flood can be matched to its place in the expected list.
    return "riga della piena numero " + QByteArray::number(number);
}

// The id of a process that has ended: a lock it left is stale.
qint64 endedProcessId()
{
    QProcess process;
    // Yields 0 when the program cannot start, and the caller rejects 0.
    process.start(QStringLiteral("true"), QStringList());
    if (!process.waitForStarted(WaitMs))
        return 0;
    const qint64 id = process.processId();
    process.waitForFinished(WaitMs);
    return id;
}

// A public line as a server numbered it.
ChatLine numberedLine(const QString &server, qint64 id, const QByteArray &body)
{
    ChatLine line = publicLine(body);
    // The store keeps a numbered line once per server and number, as
    // numberedLinesAreKeptOncePerServer shows.
    line.server = server;
    line.serverLineId = id;
    return line;
}

// A version 2 file as the client of that version made it, with one public line.
const QStringList Version2File{
    QStringLiteral("CREATE TABLE lines (id INTEGER PRIMARY KEY, conversation TEXT NOT NULL, window INTEGER NOT NULL,"
                   " kind TEXT NOT NULL, sender TEXT NOT NULL, recipient TEXT NOT NULL, body BLOB NOT NULL,"
                   " time_utc TEXT NOT NULL, outgoing INTEGER NOT NULL,"
                   " utc_offset_s INTEGER NOT NULL DEFAULT 0, text TEXT NOT NULL DEFAULT '')"),
    QStringLiteral("CREATE VIRTUAL TABLE lines_fts USING fts5(text, content='lines', content_rowid='id',"
                   " tokenize='unicode61 remove_diacritics 2')"),
    QStringLiteral("CREATE TRIGGER lines_ai AFTER INSERT ON lines BEGIN"
                   " INSERT INTO lines_fts(rowid, text) VALUES (new.id, new.text); END"),
    QStringLiteral("CREATE TRIGGER lines_ad AFTER DELETE ON lines BEGIN"
                   " INSERT INTO lines_fts(lines_fts, rowid, text) VALUES ('delete', old.id, old.text); END"),
    QStringLiteral("CREATE TRIGGER lines_au AFTER UPDATE OF text ON lines BEGIN"
                   " INSERT INTO lines_fts(lines_fts, rowid, text) VALUES ('delete', old.id, old.text);"
                   " INSERT INTO lines_fts(rowid, text) VALUES (new.id, new.text); END"),
    QStringLiteral("CREATE INDEX lines_place ON lines (conversation, window)"),
    QStringLiteral("CREATE INDEX lines_time ON lines (time_utc)"),
    QStringLiteral("INSERT INTO lines VALUES (1, '', 0, 'Chat', 'anna', '', 'perché no', '2024-07-14T19:30:05.250Z',"
                   " 0, 7200, 'perché no')"),
    QStringLiteral("PRAGMA user_version = 2"),
};

// Two servers named as host and port, so the same line number can come from both.
const QString ServerA = QStringLiteral("127.0.0.1:9000");
const QString ServerB = QStringLiteral("chat.lan:9000");

QList<QByteArray> bodies(const QList<StoredLine> &lines)
{
    QList<QByteArray> result;
    for (const StoredLine &stored : lines)
        result << stored.line.body;
    return result;
}

// A connection of the test's own to a database file, closed and removed
// when it goes.
class Connection
{
public:
    // Each connection takes a name from a static counter, because QSqlDatabase keys connections by
    // name and adding one under a name in use replaces the old one.
    explicit Connection(const QString &path)
        : m_name(QStringLiteral("test-%1").arg(++s_count))
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_name);
        db.setDatabaseName(path);
        db.open();
    }
    // The handle from database() is a temporary gone by the end of the statement, so no copy is
    // left when removeDatabase runs.
    ~Connection()
    {
        QSqlDatabase::database(m_name, false).close();
        QSqlDatabase::removeDatabase(m_name);
    }

    // Runs the statements; false (with a warning) at the first that fails.
    bool exec(const QStringList &statements) const
    {
        // false: the connection is used as it is, without opening it again.
        QSqlQuery query(QSqlDatabase::database(m_name, false));
        for (const QString &statement : statements) {
            if (!query.exec(statement)) {
                qWarning("%s: %s", qUtf8Printable(statement), qUtf8Printable(query.lastError().text()));
                return false;
            }
        }
        return true;
    }

    // The rows of a read, each as its columns.
    QList<QVariantList> rows(const QString &select) const
    {
        QSqlQuery query(QSqlDatabase::database(m_name, false));
        QList<QVariantList> result;
        // A failed read warns and yields no rows, since next() then returns false.
        if (!query.exec(select))
            qWarning("%s: %s", qUtf8Printable(select), qUtf8Printable(query.lastError().text()));
        while (query.next()) {
            QVariantList row;
            for (int column = 0; column < query.record().count(); ++column)
                row << query.value(column);
            result << row;
        }
        return result;
    }

private:
    // inline static, so the counter needs no definition outside the class.
    static inline int s_count = 0;
    const QString m_name;
};

} // namespace

class TestHistoryStore : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void storesEveryKindInOrder();
    void lastLinesPerWindow();
    void search_data();
    void search();
    void searchMarksAndPages();
    void around();
    void purgeOlderThan();
    void clear();
    void unusableFile_data();
    void unusableFile();
    void lockedFile_data();
    void lockedFile();
    void secondStoreInTheSameFolder();
    void lockOfAClientThatDiedIsTakenOver();
    void othersReadWhileTheClientWrites();
    void migratesVersion1();
    void migratesVersion2();
    void failedMigrationLeavesTheFileAsItWas();
    void numberedLinesAreKeptOncePerServer();
    void newerVersionIsReadOnly();
    void floodKeepsTheCallerTurning();
    void fullDiskDropsOnlyTheFailedBatch();

private:
    // A store on a new program folder, opened.
    std::unique_ptr<HistoryStore> openStore();
    // The store the search cases share, with the lines below, written once.
    void fillSearchLines(HistoryStore &store);

    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestHistoryStore::initTestCase()
{
    // Times are kept in UTC with the machine's offset: a zone with summer
    // time shows both offsets.
    qputenv("TZ", "Europe/Rome");
    // tzset makes the C library read TZ again, so local times in this process use the new zone at
    // once.
    tzset();
    // Summer is 21:30:05.250 local at an offset of 7200 s, so 19:30:05.250 UTC, the time the
    // hand-made version 1 and 2 rows hold.
    QCOMPARE(Summer.offsetFromUtc(), 7200);
    QCOMPARE(Winter.offsetFromUtc(), 3600);
}

void TestHistoryStore::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

std::unique_ptr<HistoryStore> TestHistoryStore::openStore()
{
    // Each test's store lives in its own temporary folder from init.
    auto store = std::make_unique<HistoryStore>(m_dir->path());
    // A failure is only logged; callers check status themselves.
    if (!store->open())
        qWarning("%s", qUtf8Printable(store->errorString()));
    return store;
}

void TestHistoryStore::storesEveryKindInOrder()
{
    const QMetaEnum kinds = QMetaEnum::fromType<Kind>();
    QList<ChatLine> lines;
    // One line per key of the Kind enum. i makes every third line public, picks Winter or Summer
    // by parity plus i seconds, sets outgoing when i % 4 is 1 and sets the window flag by parity,
    // so each column takes both values.
    for (int i = 0; i < kinds.keyCount(); ++i) {
        const bool isPublic = i % 3 == 0;
        ChatLine line = chatLine(Kind(kinds.value(i)), isPublic ? QString() : QStringLiteral("bruno"),
                                 CommaText::write({"riga " + QByteArray::number(i), "seconda, con virgola"}),
                                 (i % 2 ? Summer : Winter).addSecs(i));
        line.outgoing = i % 4 == 1;
        lines << line;
    }
    {
        auto store = openStore();
        QCOMPARE(store->status(), Status::Ready);
        QCOMPARE(store->filePath(), m_dir->filePath(QStringLiteral("Cronologia.sqlite")));
        for (int i = 0; i < lines.size(); ++i)
            store->append(lines.at(i), i % 2);
        // Closing writes what is queued: no flush() here.
    }

    {
        // As the sqlite3 command shows it.
        const Connection file(m_dir->filePath(QStringLiteral("Cronologia.sqlite")));
        // user_version 3 marks the current file format.
        QCOMPARE(file.rows(QStringLiteral("PRAGMA user_version")).value(0).value(0).toInt(), 3);
        const QList<QVariantList> rows = file.rows(QStringLiteral(
            "SELECT conversation, window, kind, sender, recipient, body, time_utc, utc_offset_s, outgoing, text"
            " FROM lines ORDER BY id"));
        QCOMPARE(rows.size(), lines.size());
        for (int i = 0; i < lines.size(); ++i) {
            const ChatLine &line = lines.at(i);
            // Null strings are stored as empty text, kind as its enum key, time as UTC ISO with
            // milliseconds and Z, and the offset that held at that time (3600 for the even, winter
            // lines). text is the comma fields joined by a space, with commas inside a field kept.
            const QVariantList expected{line.conversation.isNull() ? QStringLiteral("") : line.conversation,
                                        i % 2,
                                        QString::fromLatin1(kinds.key(i)),
                                        line.sender,
                                        line.recipient.isNull() ? QStringLiteral("") : line.recipient,
                                        line.body,
                                        line.time.toUTC().toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss.zzz'Z'")),
                                        i % 2 ? 7200 : 3600,
                                        line.outgoing ? 1 : 0,
                                        QStringLiteral("riga %1 seconda, con virgola").arg(i)};
            for (int column = 0; column < expected.size(); ++column)
                QCOMPARE(rows.at(i).at(column).toString(), expected.at(column).toString());
        }
    }

    auto store = openStore();
    HistoryQuery everything;
    everything.limit = 1000;
    // search gives newest first, so reversing restores append order.
    QList<StoredLine> stored = store->search(everything);
    std::reverse(stored.begin(), stored.end());
    QCOMPARE(stored.size(), lines.size());
    for (int i = 0; i < lines.size(); ++i) {
        const ChatLine &expected = lines.at(i);
        const ChatLine &line = stored.at(i).line;
        QCOMPARE(stored.at(i).inPrivateWindow, bool(i % 2));
        QCOMPARE(line.kind, expected.kind);
        QCOMPARE(line.conversation, expected.conversation);
        QCOMPARE(line.sender, expected.sender);
        QCOMPARE(line.recipient, expected.recipient);
        QCOMPARE(line.body, expected.body);
        QCOMPARE(line.time, expected.time);
        // Times come back as local time, rebuilt from UTC and the stored offset.
        QCOMPARE(line.time.timeSpec(), Qt::LocalTime);
        QCOMPARE(line.outgoing, expected.outgoing);
        // ids grow in append order.
        if (i > 0)
            QVERIFY(stored.at(i).id > stored.at(i - 1).id);
    }
}

void TestHistoryStore::lastLinesPerWindow()
{
    auto store = openStore();
    store->append(publicLine("pubblica 1"), false);
    store->append(chatLine(Kind::PrivateMessage, QStringLiteral("bruno"), "messaggio di bruno"), false);
    store->append(chatLine(Kind::PrivateChat, QStringLiteral("bruno"), "chat bruno 1"), true);
    store->append(chatLine(Kind::PrivateChat, QStringLiteral("Carla"), "chat carla"), true);
    store->append(publicLine("pubblica 2"), false);
    store->append(chatLine(Kind::OwnLine, QStringLiteral("bruno"), "chat bruno 2"), true);
    store->append(publicLine("pubblica 3"), false);

    // The main window holds public lines and private messages appended outside a private window. A
    // limit keeps the newest lines but returns them oldest first, as the limit of 2 shows.
    QCOMPARE(bodies(store->lastLines(HistoryStore::MainWindow, {}, 100)),
             (QList<QByteArray>{"pubblica 1", "messaggio di bruno", "pubblica 2", "pubblica 3"}));
    QCOMPARE(bodies(store->lastLines(HistoryStore::MainWindow, {}, 2)),
             (QList<QByteArray>{"pubblica 2", "pubblica 3"}));
    QCOMPARE(bodies(store->lastLines(HistoryStore::PrivateWindow, QStringLiteral("bruno"), 100)),
             (QList<QByteArray>{"chat bruno 1", "chat bruno 2"}));
    QCOMPARE(bodies(store->lastLines(HistoryStore::PrivateWindow, QStringLiteral("bruno"), 1)),
             (QList<QByteArray>{"chat bruno 2"}));
    QCOMPARE(bodies(store->lastLines(HistoryStore::PrivateWindow, QStringLiteral("nessuno"), 100)),
             QList<QByteArray>());
    // Each peer appears once, though one has lines in both windows.
    QCOMPARE(store->conversations(), (QStringList{QStringLiteral("bruno"), QStringLiteral("Carla")}));
}

void TestHistoryStore::fillSearchLines(HistoryStore &store)
{
    // Two times an hour either side of midnight. At offset 7200 the second is 22:30 UTC of the
    // first day, so the day filters show whether they go by local days.
    const QDateTime may1(QDate(2024, 5, 1), QTime(23, 30));
    const QDateTime may2(QDate(2024, 5, 2), QTime(0, 30));
    const QDateTime may3(QDate(2024, 5, 3), QTime(12, 0));
    store.append(publicLine("ciao a tutti", may1), false);
    store.append(publicLine("perché no?", may1), false);
    store.append(chatLine(Kind::PrivateChat, QStringLiteral("bruno"), "perche si, ciao", may2), true);
    store.append(publicLine(CommaText::write({"<b>grassetto</b><br>a capo", "ciaone"}), may2), false);
    store.append(chatLine(Kind::PrivateMessage, QStringLiteral("bruno"), "l'amico città", may3), false);
    store.append(publicLine("\"virgolette\" AND NEAR(x) -meno *", may3), false);
}

void TestHistoryStore::search_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("conversation"); // "*" = all
    QTest::addColumn<QDate>("from");
    QTest::addColumn<QDate>("to");
    QTest::addColumn<QList<QByteArray>>("expected"); // newest first

    const QByteArray bold = CommaText::write({"<b>grassetto</b><br>a capo", "ciaone"});
    const QString all = QStringLiteral("*");
    // Prefixes match, a whole word too; accents and case are ignored both ways; every word must be
    // in the line; an apostrophe splits words; text inside tags is found, tag names are not. An
    // empty conversation means the public chat; a peer covers its private chats and messages;
    // dates cut by local day. Characters of full-text syntax are searched as plain words, and text
    // made only of them finds nothing.
    QTest::newRow("prefix") << "cia" << all << QDate() << QDate()
                            << QList<QByteArray>{bold, "perche si, ciao", "ciao a tutti"};
    QTest::newRow("whole word is a prefix too") << "ciao" << all << QDate() << QDate()
                                                << QList<QByteArray>{bold, "perche si, ciao", "ciao a tutti"};
    QTest::newRow("without the accent") << "perche" << all << QDate() << QDate()
                                        << QList<QByteArray>{"perche si, ciao", "perché no?"};
    QTest::newRow("with the accent") << "perché" << all << QDate() << QDate()
                                     << QList<QByteArray>{"perche si, ciao", "perché no?"};
    QTest::newRow("case") << "CITTA" << all << QDate() << QDate() << QList<QByteArray>{"l'amico città"};
    QTest::newRow("every word") << "ciao  perc" << all << QDate() << QDate()
                                << QList<QByteArray>{"perche si, ciao"};
    QTest::newRow("after an apostrophe") << "amico" << all << QDate() << QDate()
                                         << QList<QByteArray>{"l'amico città"};
    QTest::newRow("inside tags") << "grassetto capo" << all << QDate() << QDate() << QList<QByteArray>{bold};
    QTest::newRow("tag names are no words") << "br" << all << QDate() << QDate() << QList<QByteArray>();
    QTest::newRow("public chat") << "ciao" << QString() << QDate() << QDate()
                                 << QList<QByteArray>{bold, "ciao a tutti"};
    QTest::newRow("one peer") << "ciao" << "bruno" << QDate() << QDate()
                              << QList<QByteArray>{"perche si, ciao"};
    QTest::newRow("from a day") << "ciao" << all << QDate(2024, 5, 2) << QDate()
                                << QList<QByteArray>{bold, "perche si, ciao"};
    // Empty text with only an end date lists the first day's two lines and not the 00:30 line of
    // the next day.
    QTest::newRow("to a day") << "" << all << QDate() << QDate(2024, 5, 1)
                              << QList<QByteArray>{"perché no?", "ciao a tutti"};
    QTest::newRow("one day") << "" << "bruno" << QDate(2024, 5, 3) << QDate(2024, 5, 3)
                             << QList<QByteArray>{"l'amico città"};
    const QByteArray syntax = "\"virgolette\" AND NEAR(x) -meno *";
    QTest::newRow("quotes") << "\"virgolette" << all << QDate() << QDate() << QList<QByteArray>{syntax};
    QTest::newRow("operators are words") << "AND NEAR( -meno" << all << QDate() << QDate()
                                         << QList<QByteArray>{syntax};
    QTest::newRow("no word at all") << "* \" ( -" << all << QDate() << QDate() << QList<QByteArray>();
    QTest::newRow("nothing") << "zucchero" << all << QDate() << QDate() << QList<QByteArray>();
}

void TestHistoryStore::search()
{
    QFETCH(QString, text);
    QFETCH(QString, conversation);
    QFETCH(QDate, from);
    QFETCH(QDate, to);
    QFETCH(QList<QByteArray>, expected);

    auto store = openStore();
    fillSearchLines(*store);
    HistoryQuery query;
    query.text = text;
    // "*" leaves conversation unset, meaning all; QString() sets it to the public chat.
    if (conversation != QStringLiteral("*"))
        query.conversation = conversation;
    query.from = from;
    query.to = to;
    QCOMPARE(bodies(store->search(query)), expected);
}

void TestHistoryStore::searchMarksAndPages()
{
    auto store = openStore();
    // matchedText is HTML of the line's text: matched words wrapped in mark, tags taken out, & and
    // a lone < escaped. With no search words nothing is marked, as "pagina 4" shows.
    store->append(publicLine("Perché & <non> ciao"), false);
    store->append(publicLine("pesce & patatine < 5 euro"), false);
    for (int i = 0; i < 5; ++i)
        store->append(publicLine("pagina " + QByteArray::number(i)), false);

    HistoryQuery query;
    query.text = QStringLiteral("perche");
    QCOMPARE(store->search(query).value(0).matchedText, QStringLiteral("<mark>Perché</mark> &amp; ciao"));
    query.text = QStringLiteral("pes patat");
    QCOMPARE(store->search(query).value(0).matchedText,
             QStringLiteral("<mark>pesce</mark> &amp; <mark>patatine</mark> &lt; 5 euro"));
    query.text.clear();
    query.limit = 1;
    QCOMPARE(store->search(query).value(0).matchedText, QStringLiteral("pagina 4"));

    query.text = QStringLiteral("pagina");
    query.limit = 2;
    query.offset = 1;
    // Pages count from the newest: offset 1 skips "pagina 4" and limit 2 takes the next two;
    // offset 4 leaves only "pagina 0" of the five.
    QCOMPARE(bodies(store->search(query)), (QList<QByteArray>{"pagina 3", "pagina 2"}));
    query.offset = 4;
    QCOMPARE(bodies(store->search(query)), (QList<QByteArray>{"pagina 0"}));
}

void TestHistoryStore::around()
{
    auto store = openStore();
    // Each round adds a public line, a private chat line and a private message, so lines of one
    // conversation in one window never have adjacent ids.
    for (int i = 0; i < 30; ++i) {
        store->append(publicLine("pubblica " + QByteArray::number(i)), false);
        store->append(chatLine(Kind::PrivateChat, QStringLiteral("bruno"), "chat " + QByteArray::number(i)), true);
        store->append(chatLine(Kind::PrivateMessage, QStringLiteral("bruno"), "messaggio " + QByteArray::number(i)),
                      false);
    }
    HistoryQuery query;
    query.text = QStringLiteral("chat");
    query.limit = 1000;
    const QList<StoredLine> chats = store->search(query);
    QCOMPARE(chats.size(), 30);
    // Newest first, so index 14 of 30 is "chat 15".
    const qint64 chat15 = chats.at(14).id;
    QCOMPARE(chats.at(14).line.body, QByteArray("chat 15"));

    QList<QByteArray> expected;
    for (int i = 5; i <= 25; ++i)
        expected << "chat " + QByteArray::number(i);
    // By default ten lines of the same conversation and window on each side; the private messages
    // from the same peer are in the other window and left out.
    QCOMPARE(bodies(store->around(chat15)), expected);
    // The second argument counts lines before, the third lines after.
    QCOMPARE(bodies(store->around(chat15, 2, 1)), (QList<QByteArray>{"chat 13", "chat 14", "chat 15", "chat 16"}));
    // At the start of its conversation in its window.
    const qint64 message0 = store->search({QStringLiteral("messaggio 0"), {}, {}, {}, 1, 0}).value(0).id;
    // Ten before yields none here, while the two after are returned.
    QCOMPARE(bodies(store->around(message0, 10, 2)),
             (QList<QByteArray>{"messaggio 0", "messaggio 1", "messaggio 2"}));
    // An id with no line gives an empty list.
    QVERIFY(store->around(-1).isEmpty());
}

void TestHistoryStore::purgeOlderThan()
{
    const QDateTime now = QDateTime::currentDateTime();
    auto store = openStore();
    store->append(publicLine("vecchia quaranta", now.addDays(-40)), false);
    store->append(publicLine("vecchia dieci", now.addDays(-10)), false);
    store->append(publicLine("nuova", now.addSecs(-60)), false);

    // A zero day count purges nothing, not even the line a minute old; the return is the number of
    // lines removed.
    QCOMPARE(store->purgeOlderThan(0), 0);
    QCOMPARE(store->lastLines(HistoryStore::MainWindow, {}, 10).size(), 3);
    // 30 days removes only the 40-day line; 1 day then removes the 10-day line.
    QCOMPARE(store->purgeOlderThan(30), 1);
    QCOMPARE(bodies(store->lastLines(HistoryStore::MainWindow, {}, 10)),
             (QList<QByteArray>{"vecchia dieci", "nuova"}));
    // The index forgot the purged line with it.
    QCOMPARE(bodies(store->search({QStringLiteral("vecchia"), {}, {}, {}, 100, 0})),
             QList<QByteArray>{"vecchia dieci"});
    QCOMPARE(store->purgeOlderThan(1), 1);
    QCOMPARE(bodies(store->lastLines(HistoryStore::MainWindow, {}, 10)), QList<QByteArray>{"nuova"});
}

void TestHistoryStore::clear()
{
    auto store = openStore();
    const QByteArray longBody = QByteArray("parole da cancellare ").repeated(50);
    // 2000 lines of 1050 bytes, a little over 2 MB, so the file and its write-ahead log pass 1 MB.
    for (int i = 0; i < 2000; ++i)
        store->append(chatLine(Kind::PrivateChat, QStringLiteral("bruno"), longBody), true);
    store->flush();
    const QString path = store->filePath();
    QVERIFY(QFile(path).size() + QFile(path + QStringLiteral("-wal")).size() > 1000000);

    QVERIFY(store->clear());
    QVERIFY(store->lastLines(HistoryStore::PrivateWindow, QStringLiteral("bruno"), 10).isEmpty());
    QVERIFY(store->search({QStringLiteral("parole"), {}, {}, {}, 100, 0}).isEmpty());
    QVERIFY(store->conversations().isEmpty());
    store.reset();
    // Once closed after clear the file is under 100 kB, so clearing gives the space back, not just
    // the rows.
    QVERIFY(QFile(path).size() < 100000);

    // What comes after is kept and found as usual.
    store = openStore();
    store->append(publicLine("dopo la pulizia"), false);
    QCOMPARE(bodies(store->search({QStringLiteral("pulizia"), {}, {}, {}, 100, 0})),
             QList<QByteArray>{"dopo la pulizia"});
}

void TestHistoryStore::unusableFile_data()
{
    // Each fault names a way to spoil the file, paired with the exact reason errorString must
    // give.
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("reason");
    const QString damaged = QStringLiteral("il file è danneggiato o non è una cronologia");
    QTest::newRow("random bytes") << "random" << damaged;
    QTest::newRow("text") << "text" << damaged;
    QTest::newRow("truncated database") << "truncated" << damaged;
    QTest::newRow("another program's database") << "foreign" << "il file non è una cronologia di Tramella";
    QTest::newRow("no such folder") << "folder" << "il file non si può aprire né creare";
}

void TestHistoryStore::unusableFile()
{
    QFETCH(QString, fault);
    QFETCH(QString, reason);
    // The "folder" fault points the store at a subfolder that does not exist.
    const QString programDir = fault == QStringLiteral("folder") ? m_dir->filePath(QStringLiteral("manca")) : m_dir->path();
    const QString path = QDir(programDir).filePath(QStringLiteral("Cronologia.sqlite"));
    if (fault == QStringLiteral("random")) {
        QByteArray bytes(64 * 1024, Qt::Uninitialized);
        // A fixed seed gives the same 64 KiB every run; fillRange takes a count of 32-bit words, a
        // quarter of the byte size.
        QRandomGenerator(7).fillRange(reinterpret_cast<quint32 *>(bytes.data()), bytes.size() / 4);
        writeAll(path, bytes);
    } else if (fault == QStringLiteral("text")) {
        writeAll(path, "Questa non è una cronologia.\n");
    } else if (fault == QStringLiteral("truncated")) {
        {
            // A real history cut in half: 3000 lines make it over 100 kB, and the halved file
            // keeps its start but loses the rest.
            auto store = openStore();
            for (int i = 0; i < 3000; ++i)
                store->append(publicLine("riga numero " + QByteArray::number(i)), false);
        }
        const QByteArray whole = readAll(path);
        QVERIFY(whole.size() > 100000);
        writeAll(path, whole.left(whole.size() / 2));
    } else if (fault == QStringLiteral("foreign")) {
        QVERIFY(Connection(path).exec({QStringLiteral("CREATE TABLE spesa (cosa TEXT)"),
                                       QStringLiteral("INSERT INTO spesa VALUES ('pane')")}));
    }
    // Recorded so the test can show that open neither creates, changes nor removes the file.
    const bool existed = QFile::exists(path);
    const QByteArray before = readAll(path);

    HistoryStore store(programDir);
    QSignalSpy problems(&store, &HistoryStore::problem);
    QVERIFY(!store.open());
    QCOMPARE(store.status(), Status::Unavailable);
    QCOMPARE(store.errorString(), reason);
    // Exactly one problem signal, the reason after a fixed prefix.
    QCOMPARE(problems.size(), 1);
    QCOMPARE(problems.at(0).at(0).toString(), QStringLiteral("Impossibile aprire la cronologia: ") + reason);

    // The chat goes on without history.
    store.append(publicLine("persa"), false);
    store.flush();
    QVERIFY(store.lastLines(HistoryStore::MainWindow, {}, 10).isEmpty());
    QVERIFY(store.search({QStringLiteral("persa"), {}, {}, {}, 100, 0}).isEmpty());
    // clear fails too, and none of these calls signals a second problem.
    QVERIFY(!store.clear());
    QCOMPARE(problems.size(), 1);
    QCOMPARE(QFile::exists(path), existed);
    QCOMPARE(readAll(path), before);
}

void TestHistoryStore::lockedFile_data()
{
    QTest::addColumn<QString>("lock");
    // Another connection holding either kind of transaction must make open fail.
    QTest::newRow("exclusive transaction") << "BEGIN EXCLUSIVE";
    QTest::newRow("write transaction") << "BEGIN IMMEDIATE";
}

void TestHistoryStore::lockedFile()
{
    QFETCH(QString, lock);
    const QString path = m_dir->filePath(QStringLiteral("Cronologia.sqlite"));
    // The temporary store is destroyed at the end of this statement, which writes the line and
    // closes the file before its bytes are read.
    openStore()->append(publicLine("c'era prima"), false);
    const QByteArray before = readAll(path);

    const Connection other(path);
    QVERIFY(other.exec({lock}));
    {
        HistoryStore store(m_dir->path());
        QSignalSpy problems(&store, &HistoryStore::problem);
        QVERIFY(!store.open());
        QCOMPARE(store.status(), Status::Unavailable);
        QVERIFY2(store.errorString().contains(QStringLiteral("in uso")), qPrintable(store.errorString()));
        QCOMPARE(problems.size(), 1);
        // The line appended to the failed store is dropped, as the unchanged bytes below show.
        store.append(publicLine("persa"), false);
    }
    QCOMPARE(readAll(path), before);
    // Ends the other connection's transaction before it is closed.
    QVERIFY(other.exec({QStringLiteral("ROLLBACK")}));
}

void TestHistoryStore::secondStoreInTheSameFolder()
{
    auto first = openStore();
    QCOMPARE(first->status(), Status::Ready);
    first->append(publicLine("della prima"), false);
    first->flush();

    // However long the first has held it.
    QFile lock(m_dir->filePath(QStringLiteral("Cronologia.sqlite.lock")));
    QVERIFY(lock.open(QIODevice::ReadWrite));
    QVERIFY(lock.setFileTime(QDateTime::currentDateTime().addDays(-1), QFileDevice::FileModificationTime));
    lock.close();

    // The second store finds the lock held by the live first one and stays Unavailable with a
    // reason naming another program.
    HistoryStore second(m_dir->path());
    QSignalSpy problems(&second, &HistoryStore::problem);
    QVERIFY(!second.open());
    QCOMPARE(second.status(), Status::Unavailable);
    QCOMPARE(second.errorString(),
             QStringLiteral("il file è in uso da un altro programma, forse un altro Tramella avviato da questa cartella"));
    QCOMPARE(problems.size(), 1);
    second.append(publicLine("della seconda"), false);

    // The first store goes on as before, and the second's line never reaches the file.
    first->append(publicLine("ancora della prima"), false);
    QCOMPARE(bodies(first->lastLines(HistoryStore::MainWindow, {}, 10)),
             (QList<QByteArray>{"della prima", "ancora della prima"}));

    // Once the first has closed, the next one starts with the history.
    first.reset();
    // The reopened store sees the first store's two lines only.
    QCOMPARE(openStore()->lastLines(HistoryStore::MainWindow, {}, 10).size(), 2);
}

void TestHistoryStore::lockOfAClientThatDiedIsTakenOver()
{
    openStore()->append(publicLine("prima del crollo"), false);
    // The lock as a client leaves it when it dies, naming its process.
    const QString lockPath = m_dir->filePath(QStringLiteral("Cronologia.sqlite.lock"));
    QByteArray lockText;
    {
        // Taking a real lock gives the text QLockFile writes; it is read while held, since
        // releasing it removes the file.
        QLockFile lock(lockPath);
        QVERIFY(lock.tryLock());
        lockText = readAll(lockPath);
    }
    const qint64 deadId = endedProcessId();
    QVERIFY(deadId > 0);
    // Replaces the first line, the process id, with the ended process's id and keeps everything
    // from the first newline on.
    writeAll(lockPath, QByteArray::number(deadId) + lockText.sliced(lockText.indexOf('\n')));

    // The new store finds the owner gone, takes the lock over and opens Ready with the earlier
    // line.
    auto store = openStore();
    QCOMPARE(store->status(), Status::Ready);
    store->append(publicLine("dopo il crollo"), false);
    QCOMPARE(bodies(store->lastLines(HistoryStore::MainWindow, {}, 10)),
             (QList<QByteArray>{"prima del crollo", "dopo il crollo"}));
}

// The sqlite3 program reads the whole history again and again while the
// client writes a flood, a thousand more lines before each read, until it
// has read every line. Each read must find the lines written so far, in
// order, and never the file locked.
void TestHistoryStore::othersReadWhileTheClientWrites()
{
    constexpr int Lines = 20000;
    constexpr int PerRead = 1000;
    // The test needs the sqlite3 program on the path.
    QVERIFY2(!QStandardPaths::findExecutable(QStringLiteral("sqlite3")).isEmpty(), "scripts/setup.sh installs sqlite3");
    auto store = openStore();
    QProcess sqlite;
    sqlite.setProgram(QStringLiteral("sqlite3"));
    // Same file, read in id order, one body per output line.
    sqlite.setArguments({store->filePath(), QStringLiteral("SELECT body FROM lines ORDER BY id")});

    int appended = 0;
    QList<QByteArray> expected;
    QList<qsizetype> linesRead;
    QString fault;
    const auto appendAndRead = [&] {
        // Appends up to a thousand more lines, stopping at 20000, records them as expected, then
        // starts a read while the store may still be writing them.
        for (int i = 0; i < PerRead && appended < Lines; ++i, ++appended) {
            store->append(publicLine(floodLine(appended)), false);
            expected << floodLine(appended);
        }
        sqlite.start();
    };
    connect(&sqlite, &QProcess::finished, this, [&](int exitCode, QProcess::ExitStatus status) {
        const QByteArray errors = sqlite.readAllStandardError();
        QList<QByteArray> lines = sqlite.readAllStandardOutput().split('\n');
        lines.removeLast(); // what follows the last line's end
        // A read may see fewer lines than were appended, so long as they are the start of the
        // expected list in order; more lines, different ones, a failed exit or any error output
        // are a fault.
        if (status != QProcess::NormalExit || exitCode != 0 || !errors.isEmpty())
            fault = QString::fromLocal8Bit(errors);
        else if (lines.size() > expected.size() || lines != expected.first(lines.size()))
            fault = QStringLiteral("read %1 lines, not those written").arg(lines.size());
        else
            linesRead << lines.size();
        // The next round is started from the event loop, not from inside the finished handler.
        if (fault.isEmpty() && lines.size() < Lines)
            QTimer::singleShot(0, this, appendAndRead);
    });

    appendAndRead();
    // Stops at the first fault or once a read sees all 20000 lines.
    QTRY_VERIFY_WITH_TIMEOUT(!fault.isEmpty() || linesRead.contains(Lines), 60000);
    QVERIFY2(fault.isEmpty(), qPrintable(fault));
    // Each read saw at least as many lines as the one before.
    QVERIFY(std::is_sorted(linesRead.begin(), linesRead.end()));
}

void TestHistoryStore::migratesVersion1()
{
    const QString path = m_dir->filePath(QStringLiteral("Cronologia.sqlite"));
    {
        const Connection v1(path);
        // A version 1 file: no offset, text or server columns and no full-text index, holding one
        // public line and one private line.
        QVERIFY(v1.exec({
            QStringLiteral("CREATE TABLE lines (id INTEGER PRIMARY KEY, conversation TEXT NOT NULL,"
                           " window INTEGER NOT NULL, kind TEXT NOT NULL, sender TEXT NOT NULL,"
                           " recipient TEXT NOT NULL, body BLOB NOT NULL, time_utc TEXT NOT NULL,"
                           " outgoing INTEGER NOT NULL)"),
            QStringLiteral("CREATE INDEX lines_place ON lines (conversation, window)"),
            QStringLiteral("INSERT INTO lines VALUES (1, '', 0, 'Chat', 'anna', '', 'perché no', "
                           "'2024-07-14T19:30:05.250Z', 0)"),
            QStringLiteral("INSERT INTO lines VALUES (2, 'bruno', 1, 'OwnLine', 'io', 'bruno',"
                           " X'3C623E6369616F3C2F623E2C22612074652022', '2024-01-09T07:01:02.003Z', 1)"),
            QStringLiteral("PRAGMA user_version = 1"),
        }));
    }

    {
        auto store = openStore();
        QCOMPARE(store->status(), Status::Ready);
        const QList<StoredLine> main = store->lastLines(HistoryStore::MainWindow, {}, 10);
        QCOMPARE(main.size(), 1);
        QCOMPARE(main.at(0).line.body, QByteArray("perché no"));
        // With no stored offset, the migration takes it from the local zone at each line's time,
        // so the lines read back as Summer and Winter.
        QCOMPARE(main.at(0).line.time, Summer);
        const QList<StoredLine> chat = store->lastLines(HistoryStore::PrivateWindow, QStringLiteral("bruno"), 10);
        QCOMPARE(chat.size(), 1);
        QCOMPARE(chat.at(0).line.kind, Kind::OwnLine);
        QVERIFY(chat.at(0).line.outgoing);
        QCOMPARE(chat.at(0).line.time, Winter);

        // Search finds the migrated rows, so the migration filled the text column and the index;
        // the private line is found by its words too.
        QCOMPARE(bodies(store->search({QStringLiteral("perche"), {}, {}, {}, 100, 0})),
                 QList<QByteArray>{"perché no"});
        QCOMPARE(store->search({QStringLiteral("ciao te"), {}, {}, {}, 100, 0}).value(0).matchedText,
                 QStringLiteral("<mark>ciao</mark> a <mark>te</mark>"));
        store->append(publicLine("dopo la migrazione"), false);
        QCOMPARE(store->lastLines(HistoryStore::MainWindow, {}, 10).size(), 2);
    }

    const Connection migrated(path);
    QCOMPARE(migrated.rows(QStringLiteral("PRAGMA user_version")).value(0).value(0).toInt(), 3);
    // Offsets written: 7200 and 3600 for the two old lines, 7200 for the line appended afterwards
    // at Summer.
    QCOMPARE(migrated.rows(QStringLiteral("SELECT utc_offset_s FROM lines ORDER BY id")),
             (QList<QVariantList>{{7200}, {3600}, {7200}}));
}

void TestHistoryStore::migratesVersion2()
{
    const QString path = m_dir->filePath(QStringLiteral("Cronologia.sqlite"));
    QVERIFY(Connection(path).exec(Version2File));

    {
        auto store = openStore();
        QCOMPARE(store->status(), Status::Ready);
        QCOMPARE(bodies(store->lastLines(HistoryStore::MainWindow, {}, 10)), QList<QByteArray>{"perché no"});
        QCOMPARE(bodies(store->search({QStringLiteral("perche"), {}, {}, {}, 100, 0})),
                 QList<QByteArray>{"perché no"});
        // No numbered line from this server yet.
        QCOMPARE(store->lastServerLineId(ServerA), 0);

        // A line the server sends again, after a reconnection say, is kept once.
        store->append(numberedLine(ServerA, 12, "dal server"), false);
        store->append(numberedLine(ServerA, 12, "dal server"), false);
        QCOMPARE(bodies(store->lastLines(HistoryStore::MainWindow, {}, 10)),
                 (QList<QByteArray>{"perché no", "dal server"}));
        QCOMPARE(store->lastServerLineId(ServerA), 12);
    }

    const Connection migrated(path);
    QCOMPARE(migrated.rows(QStringLiteral("PRAGMA user_version")).value(0).value(0).toInt(), 3);
    // The version 2 row gets an empty server and no line number.
    QCOMPARE(migrated.rows(QStringLiteral("SELECT server, ifnull(server_line, 0) FROM lines ORDER BY id")),
             (QList<QVariantList>{{QStringLiteral(""), 0}, {ServerA, 12}}));
}

// The migration runs in one transaction: a step that fails leaves nothing of the others.
void TestHistoryStore::failedMigrationLeavesTheFileAsItWas()
{
    const QString path = m_dir->filePath(QStringLiteral("Cronologia.sqlite"));
    // A name that the new version's index would take.
    QVERIFY(Connection(path).exec(Version2File
                                  + QStringList{QStringLiteral("CREATE INDEX lines_server_line ON lines (kind)")}));
    // Snapshot of the prepared file, compared after the failed open.
    const QByteArray before = readAll(path);

    {
        HistoryStore store(m_dir->path());
        QSignalSpy problems(&store, &HistoryStore::problem);
        QVERIFY(!store.open());
        QCOMPARE(store.status(), Status::Unavailable);
        QCOMPARE(problems.size(), 1);
    }
    // Unchanged bytes and user_version still 2 show that the migration's earlier steps were undone
    // too.
    QCOMPARE(readAll(path), before);
    QCOMPARE(Connection(path).rows(QStringLiteral("PRAGMA user_version")).value(0).value(0).toInt(), 2);
}

void TestHistoryStore::numberedLinesAreKeptOncePerServer()
{
    auto store = openStore();
    store->append(numberedLine(ServerA, 5, "cinque da A"), false);
    // Same server and number: dropped even with a different body. The same number from another
    // server is kept, and lines with no number are never dropped as repeats.
    store->append(numberedLine(ServerA, 5, "cinque da A, di nuovo"), false);
    store->append(numberedLine(ServerB, 5, "cinque da B"), false);
    store->append(numberedLine(ServerA, 6, "sei da A"), false);
    store->append(publicLine("senza numero"), false);
    store->append(publicLine("senza numero"), false);
    QCOMPARE(bodies(store->lastLines(HistoryStore::MainWindow, {}, 10)),
             (QList<QByteArray>{"cinque da A", "cinque da B", "sei da A", "senza numero", "senza numero"}));
    // The highest number kept per server; 0 for a server never seen.
    QCOMPARE(store->lastServerLineId(ServerA), 6);
    QCOMPARE(store->lastServerLineId(ServerB), 5);
    QCOMPARE(store->lastServerLineId(QStringLiteral("altro:9000")), 0);

    // A server whose numbering started over: its ids are let go, its lines stay.
    QVERIFY(store->forgetServerLineIds(ServerA));
    QCOMPARE(store->lastServerLineId(ServerA), 0);
    QCOMPARE(store->lastServerLineId(ServerB), 5);
    store->append(numberedLine(ServerA, 5, "cinque da A, nuova numerazione"), false);
    // Five lines before and one more now: the old number 5 from that server no longer blocks the
    // new one.
    QCOMPARE(store->lastLines(HistoryStore::MainWindow, {}, 10).size(), 6);
    QCOMPARE(store->lastServerLineId(ServerA), 5);
}

void TestHistoryStore::newerVersionIsReadOnly()
{
    const QString path = m_dir->filePath(QStringLiteral("Cronologia.sqlite"));
    openStore()->append(publicLine("scritta da una versione futura"), false);
    // One past the current version 3.
    QVERIFY(Connection(path).exec({QStringLiteral("PRAGMA user_version = 4")}));
    const QByteArray before = readAll(path);

    {
        HistoryStore store(m_dir->path());
        QSignalSpy problems(&store, &HistoryStore::problem);
        // open succeeds in ReadOnly, reported once under its own prefix.
        QVERIFY2(store.open(), qPrintable(store.errorString()));
        QCOMPARE(store.status(), Status::ReadOnly);
        QCOMPARE(problems.size(), 1);
        QVERIFY(problems.at(0).at(0).toString().startsWith(QStringLiteral("La cronologia è in sola lettura: ")));

        QCOMPARE(bodies(store.lastLines(HistoryStore::MainWindow, {}, 10)),
                 QList<QByteArray>{"scritta da una versione futura"});
        QCOMPARE(store.search({QStringLiteral("futura"), {}, {}, {}, 100, 0}).size(), 1);
        // Writes are refused quietly: append adds nothing, purge removes nothing, clear fails, and
        // no further problem is signalled.
        store.append(publicLine("ignorata"), false);
        store.flush();
        QCOMPARE(store.lastLines(HistoryStore::MainWindow, {}, 10).size(), 1);
        QCOMPARE(store.purgeOlderThan(1), 0);
        QVERIFY(!store.clear());
        QCOMPARE(problems.size(), 1);
    }
    QCOMPARE(readAll(path), before);
}

void TestHistoryStore::floodKeepsTheCallerTurning()
{
    constexpr int Lines = 20000;
    // 250 lines on each 1 ms tick, 20000 in all, so the flood spans at least 80 ticks.
    constexpr int PerTurn = 250;
    auto store = openStore();

    QElapsedTimer sinceBeat;
    qint64 longestGapMs = 0;
    QTimer heartbeat;
    heartbeat.setInterval(10);
    connect(&heartbeat, &QTimer::timeout, this, [&] {
        // Keeps the longest time between heartbeats; an append that blocked the event loop would
        // stretch it.
        longestGapMs = std::max(longestGapMs, sinceBeat.restart());
    });
    int appended = 0;
    QTimer flood;
    flood.setInterval(1);
    connect(&flood, &QTimer::timeout, this, [&] {
        for (int i = 0; i < PerTurn && appended < Lines; ++i, ++appended)
            store->append(publicLine(floodLine(appended)), false);
    });
    sinceBeat.start();
    heartbeat.start();
    flood.start();
    QTRY_COMPARE_WITH_TIMEOUT(appended, Lines, 60000);
    flood.stop();
    heartbeat.stop();
    // The event loop never stalled for a second or more while the flood went in.
    QVERIFY2(longestGapMs < 1000, qPrintable(QString::number(longestGapMs)));

    store->flush();
    // Asking for one more line than was appended shows there are no extra lines.
    const QList<StoredLine> stored = store->lastLines(HistoryStore::MainWindow, {}, Lines + 1);
    QCOMPARE(stored.size(), Lines);
    for (int i = 0; i < Lines; ++i)
        QCOMPARE(stored.at(i).line.body, floodLine(i));
}

void TestHistoryStore::fullDiskDropsOnlyTheFailedBatch()
{
    auto store = openStore();
    QSignalSpy problems(store.get(), &HistoryStore::problem);
    for (int i = 0; i < 3; ++i)
        store->append(publicLine("prima " + QByteArray::number(i)), false);
    store->flush();

    // The process may write no file past a size a little above what the
    // history holds now: the next big batch meets a full disk.
    const QString path = store->filePath();
    // The larger of the database and its write-ahead log sets the base size.
    const qint64 size = std::max(QFile(path).size(), QFile(path + QStringLiteral("-wal")).size());
    rlimit unlimited{};
    QCOMPARE(getrlimit(RLIMIT_FSIZE, &unlimited), 0);
    // With SIGXFSZ ignored, a write past the limit fails with an error instead of ending the
    // process.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit full = unlimited;
    // Caps files at the base size plus 16 KiB (16,384 bytes); each batch is 2000 lines of 640
    // bytes, about 1.28 MB, far past it.
    full.rlim_cur = rlim_t(size + 16 * 1024);
    QCOMPARE(setrlimit(RLIMIT_FSIZE, &full), 0);
    const QByteArray longBody = QByteArray("spazio esaurito ").repeated(40);
    for (int batch = 0; batch < 2; ++batch) {
        for (int i = 0; i < 2000; ++i)
            store->append(publicLine(longBody), false);
        store->flush();
    }
    // Limit and handler are restored before any check, since both apply to the whole process.
    QCOMPARE(setrlimit(RLIMIT_FSIZE, &unlimited), 0);
    std::signal(SIGXFSZ, oldHandler);

    // Both batches fail, yet a single problem is reported.
    QTRY_COMPARE_WITH_TIMEOUT(problems.size(), 1, WaitMs);
    QVERIFY2(problems.at(0).at(0).toString().startsWith(QStringLiteral("Impossibile salvare la cronologia: ")),
             qPrintable(problems.at(0).at(0).toString()));
    // The store stays Ready after a failed write.
    QCOMPARE(store->status(), Status::Ready);

    store->append(publicLine("dopo"), false);
    const QList<QByteArray> expected{"prima 0", "prima 1", "prima 2", "dopo"};
    QCOMPARE(bodies(store->lastLines(HistoryStore::MainWindow, {}, 10)), expected);
    store.reset();
    store = openStore();
    // After reopening, the file holds the same four lines, so nothing of the failed batches
    // reached it.
    QCOMPARE(bodies(store->lastLines(HistoryStore::MainWindow, {}, 10)), expected);
    QCOMPARE(problems.size(), 1);
}

QTEST_GUILESS_MAIN(TestHistoryStore)
#include "tst_historystore.moc"
