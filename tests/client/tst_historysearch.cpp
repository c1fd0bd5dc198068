/*
 * Checks the history search dialog and the HistorySearch helpers it uses, against a HistoryStore
 * in a temporary folder that holds six known lines before each test. The pure helpers, query and
 * resultRow, are tested on data rows. The dialog cases open it, find its widgets by object name
 * and drive them with simulated keys and clicks, reading what is shown back from the results
 * table's model. Searches run only once typing pauses, so checks of their results use QTRY macros.
 * cleanup destroys the dialog, the store and the folder in that order, because the dialog is built
 * on a reference to the store.
 */
#include "historysearchdialog.h"

#include <initializer_list>
#include <memory>
#include <optional>

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QScrollBar>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextDocument>

#include "chatline.h"
#include "commatext.h"
#include "historystore.h"
#include "requiredchild.h"

using namespace Qt::StringLiterals;
using Kind = ChatLine::Kind;

namespace {

// Day zero for the kept lines; each one sits a whole number of days after it, so date filters can
// pick lines by day.
const QDate May1(2024, 5, 1);

// A time `day` days after the first of May.
QDateTime mayDay(int day, int hour, int minute = 0)
{
    return QDateTime(May1.addDays(day), QTime(hour, minute));
}

ChatLine chatLine(Kind kind, const QString &conversation, const QString &sender, const QByteArray &text,
                  const QDateTime &time)
{
    ChatLine line;
    line.kind = kind;
    line.conversation = conversation;
    line.sender = sender;
    // The body is kept in comma-text form with a single field, as the store expects it.
    line.body = CommaText::write({text});
    line.time = time;
    return line;
}

// The lines every case starts with, oldest first, a day apart, and their text
// as the history keeps it (markup tags taken out).
struct KeptLine
{
    ChatLine line;
    // Passed to HistoryStore::append as its window flag; among the kept lines only the private
    // chat line is in a private window.
    bool inPrivateWindow;
    QString text;
};

const QList<KeptLine> &keptLines()
{
    // Covers each case the searches need: public chat lines, a private chat and a private message,
    // two spellings of an accented word, a line whose markup the history drops while its entities
    // and the unclosed bracket stay, and a connection notice whose body is a peer's name. Static,
    // so every test and data function shares one copy.
    static const QList<KeptLine> lines{
        {chatLine(Kind::Chat, {}, u"anna"_s, "Buongiorno a tutti", mayDay(0, 9)), false, u"Buongiorno a tutti"_s},
        {chatLine(Kind::PrivateChat, u"bruno"_s, u"bruno"_s, "perché non rispondi?", mayDay(1, 10)), true,
         u"perché non rispondi?"_s},
        {chatLine(Kind::Chat, {}, u"carla"_s, "Perchè no, dopo pranzo", mayDay(2, 12)), false,
         u"Perchè no, dopo pranzo"_s},
        {chatLine(Kind::PrivateMessage, u"carla"_s, u"carla"_s, "pranzo alle 13?", mayDay(3, 8)), false,
         u"pranzo alle 13?"_s},
        {chatLine(Kind::Chat, {}, u"dario"_s, "<b>grassetto</b> &lt;i&gt; 1 < 2 & <img src=x", mayDay(4, 18)), false,
         u"grassetto &lt;i&gt; 1 < 2 & <img src=x"_s},
        {chatLine(Kind::Connection, {}, u"Server"_s, "bruno", mayDay(5, 7)), false, u"bruno"_s},
    };
    return lines;
}

// The texts of the kept lines at these places, in the order given.
QStringList texts(std::initializer_list<int> places)
{
    QStringList result;
    for (int place : places)
        result << keptLines().at(place).text;
    return result;
}

// Every kept line, newest first: the order the dialog shows for an empty search.
const QStringList NewestFirst = texts({5, 4, 3, 2, 1, 0});

// The fragments of a rich text, each with its text and whether it is bold,
// italic and highlighted.
struct Fragment
{
    QString text;
    bool bold;
    bool italic;
    bool highlighted;
    bool operator==(const Fragment &) const = default;
};

// Flattens rich text into its formatted runs, block by block. Bold is any weight above normal and
// a highlight is any background brush, so tests compare styling without depending on the exact
// markup.
QList<Fragment> fragments(const QString &html)
{
    QTextDocument document;
    document.setHtml(html);
    QList<Fragment> result;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextCharFormat format = it.fragment().charFormat();
            result << Fragment{it.fragment().text(), format.fontWeight() > QFont::Normal, format.fontItalic(),
                               format.background().style() != Qt::NoBrush};
        }
    }
    return result;
}

// Shown by QCOMPARE when two lists of fragments differ.
char *toString(const Fragment &fragment)
{
    // A fragment with bold and highlight set prints as {"img" bold highlighted}; flags that are
    // off are left out.
    return QTest::toString(u"{\"%1\"%2%3%4}"_s.arg(fragment.text, fragment.bold ? u" bold"_s : QString(),
                                                   fragment.italic ? u" italic"_s : QString(),
                                                   fragment.highlighted ? u" highlighted"_s : QString()));
}

} // namespace

class TestHistorySearch : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void query_data();
    void query();
    void resultRow_data();
    void resultRow();
    void findsAsTheUserTypes_data();
    void findsAsTheUserTypes();
    void htmlShownAsText();
    void conversationChoice_data();
    void conversationChoice();
    void dateRange();
    void doubleClickShowsLinesAround();
    void moreResultsOnScrolling();
    void unavailableStore_data();
    void unavailableStore();

private:
    void append(const QString &text, const QDateTime &time);
    HistorySearchDialog *openDialog(const std::optional<QString> &conversation = std::nullopt);
    QStringList shownTexts() const;
    // Scrolls the results to their end and waits for the table to hold `rows`.
    void scrollToEnd(int rows);
    template<typename T>
    T *child(const QString &name) const
    {
        return requiredChild<T>(m_dialog.get(), name);
    }

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<HistoryStore> m_store;
    // Declared last so it is destroyed first even without cleanup: members go in reverse order,
    // and the dialog must not outlive the store it refers to.
    std::unique_ptr<HistorySearchDialog> m_dialog;
};

void TestHistorySearch::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    // Opens the store in the fresh folder and appends the kept lines; flush writes them out before
    // any dialog searches them.
    m_store = std::make_unique<HistoryStore>(m_dir->path());
    QVERIFY2(m_store->open(), qPrintable(m_store->errorString()));
    for (const KeptLine &kept : keptLines())
        m_store->append(kept.line, kept.inPrivateWindow);
    m_store->flush();
}

void TestHistorySearch::cleanup()
{
    // The dialog goes first, since it was built on *m_store.
    m_dialog.reset();
    m_store.reset();
    m_dir.reset();
}

void TestHistorySearch::append(const QString &text, const QDateTime &time)
{
    // Adds a public chat line from the fixed sender, outside any private window; callers flush
    // when they are done adding.
    m_store->append(chatLine(Kind::Chat, {}, u"anna"_s, text.toUtf8(), time), false);
}

HistorySearchDialog *TestHistorySearch::openDialog(const std::optional<QString> &conversation)
{
    // Replaces any earlier dialog. A preset of nullopt means all conversations and an empty string
    // the public chat, as the data rows show.
    m_dialog = std::make_unique<HistorySearchDialog>(*m_store, conversation);
    m_dialog->show();
    // Warns rather than using QVERIFY, because QVERIFY returns from the function and this one must
    // return a pointer.
    if (!QTest::qWaitForWindowExposed(m_dialog.get()))
        qWarning("the search dialog was not shown");
    return m_dialog.get();
}

QStringList TestHistorySearch::shownTexts() const
{
    // Column 3 holds the line's text; the other columns are not read here.
    const QAbstractItemModel *results = child<QTableView>(u"TableRisultati"_s)->model();
    QStringList shown;
    for (int row = 0; row < results->rowCount(); ++row)
        shown << results->index(row, 3).data().toString();
    return shown;
}

void TestHistorySearch::scrollToEnd(int rows)
{
    auto *table = child<QTableView>(u"TableRisultati"_s);
    QScrollBar *bar = table->verticalScrollBar();
    // The rows last read have their room in the scroll range.
    QTRY_VERIFY(bar->value() < bar->maximum());
    // Moving to the bottom makes the view read the next page, whose rows arrive afterwards, hence
    // the wait on the row count.
    bar->setValue(bar->maximum());
    QTRY_COMPARE(table->model()->rowCount(), rows);
}

void TestHistorySearch::query_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QVariant>("conversation");
    QTest::addColumn<QDate>("from");
    QTest::addColumn<QDate>("to");
    QTest::addColumn<QString>("expectedText");
    QTest::addColumn<QDate>("expectedFrom");
    QTest::addColumn<QDate>("expectedTo");

    // Text is trimmed and inner blanks collapse to single spaces; dates given the wrong way round
    // are swapped; an open side stays open; the conversation passes through unchanged, with an
    // empty string for the public chat.
    const QDate may2 = May1.addDays(1);
    QTest::newRow("words, blanks aside") << u"  perche \t pranzo "_s << QVariant() << QDate() << QDate()
                                         << u"perche pranzo"_s << QDate() << QDate();
    QTest::newRow("public chat") << QString() << QVariant(u""_s) << QDate() << QDate() << QString() << QDate()
                                 << QDate();
    QTest::newRow("peer and dates") << u"ciao"_s << QVariant(u"bruno"_s) << May1 << may2 << u"ciao"_s << May1
                                    << may2;
    QTest::newRow("dates the wrong way round") << u"ciao"_s << QVariant() << may2 << May1 << u"ciao"_s << May1
                                               << may2;
    QTest::newRow("one side open") << u"ciao"_s << QVariant() << QDate() << may2 << u"ciao"_s << QDate() << may2;
}

void TestHistorySearch::query()
{
    QFETCH(QString, text);
    QFETCH(QVariant, conversation);
    QFETCH(QDate, from);
    QFETCH(QDate, to);
    QFETCH(QString, expectedText);
    QFETCH(QDate, expectedFrom);
    QFETCH(QDate, expectedTo);

    // An invalid QVariant stands for no choice, meaning all conversations; any string, empty
    // included, is passed on.
    const std::optional<QString> chosen =
        conversation.isValid() ? std::optional(conversation.toString()) : std::nullopt;
    const HistoryQuery query = HistorySearch::query(text, chosen, from, to);
    QCOMPARE(query.text, expectedText);
    QCOMPARE(query.conversation, chosen);
    QCOMPARE(query.from, expectedFrom);
    QCOMPARE(query.to, expectedTo);
    // Each query built here asks for the first page of PageSize rows.
    QCOMPARE(query.limit, HistorySearch::PageSize);
    QCOMPARE(query.offset, 0);
}

void TestHistorySearch::resultRow_data()
{
    QTest::addColumn<QString>("search");
    QTest::addColumn<int>("place");
    QTest::addColumn<QString>("conversation");
    QTest::addColumn<QString>("sender");

    // Public lines show a fixed public-chat label in place of their empty conversation, and the
    // connection notice shows a fixed label in place of its stored sender; private lines show the
    // peer in both columns.
    QTest::newRow("public line") << u"tutti"_s << 0 << u"Chat pubblica"_s << u"anna"_s;
    QTest::newRow("private chat") << u"rispondi"_s << 1 << u"bruno"_s << u"bruno"_s;
    QTest::newRow("private message") << u"alle"_s << 3 << u"carla"_s << u"carla"_s;
    QTest::newRow("connection notice") << u"bruno"_s << 5 << u"Chat pubblica"_s << u"Connessione"_s;
}

void TestHistorySearch::resultRow()
{
    QFETCH(QString, search);
    QFETCH(int, place);
    QFETCH(QString, conversation);
    QFETCH(QString, sender);

    // Each search word here matches exactly one kept line.
    const QList<StoredLine> found = m_store->search(HistorySearch::query(search, std::nullopt, {}, {}));
    QCOMPARE(found.size(), 1);
    const HistorySearch::ResultRow row = HistorySearch::resultRow(found.constFirst());
    // Formatted with the system locale's short format, so the check holds in whatever locale runs
    // the test.
    QCOMPARE(row.time, QLocale::system().toString(keptLines().at(place).line.time, QLocale::ShortFormat));
    QCOMPARE(row.conversation, conversation);
    QCOMPARE(row.sender, sender);
    QTextDocument document;
    // row.text is rich text; its plain form must equal the kept text.
    document.setHtml(row.text);
    QCOMPARE(document.toPlainText(), keptLines().at(place).text);
}

void TestHistorySearch::findsAsTheUserTypes_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QStringList>("found");
    QTest::addColumn<QString>("status");

    // "perche" finds both accented spellings; "pran" finds words starting with it; every word must
    // match; case is ignored; "ranzo", inside a word, finds nothing. The status uses the singular
    // for one row and a fixed message for none.
    QTest::newRow("accents aside") << u"perche"_s << texts({2, 1}) << u"2 righe"_s;
    QTest::newRow("start of a word") << u"pran"_s << texts({3, 2}) << u"2 righe"_s;
    QTest::newRow("every word") << u"perche pran"_s << texts({2}) << u"1 riga"_s;
    QTest::newRow("letter case aside") << u"BUONGIORNO"_s << texts({0}) << u"1 riga"_s;
    QTest::newRow("inside a word") << u"ranzo"_s << QStringList() << u"Nessuna riga trovata"_s;
    QTest::newRow("no such word") << u"zucchero"_s << QStringList() << u"Nessuna riga trovata"_s;
}

void TestHistorySearch::findsAsTheUserTypes()
{
    QFETCH(QString, typed);
    QFETCH(QStringList, found);
    QFETCH(QString, status);

    openDialog();
    auto *edit = child<QLineEdit>(u"EditCerca"_s);
    // Focus starts in the search field, so the user can type at once.
    QCOMPARE(m_dialog->focusWidget(), edit);
    // An empty field shows the latest lines.
    QCOMPARE(shownTexts(), NewestFirst);
    QCOMPARE(child<QLabel>(u"LabelStato"_s)->text(), u"6 righe"_s);

    QTest::keyClicks(edit, typed);
    // One search once the typing pauses, not one per key.
    QCOMPARE(shownTexts(), NewestFirst);
    QTRY_COMPARE(shownTexts(), found);
    QCOMPARE(child<QLabel>(u"LabelStato"_s)->text(), status);

    // Clearing the field brings back the latest lines after the same pause.
    edit->clear();
    QTRY_COMPARE(shownTexts(), NewestFirst);
}

// Markup in a line never reaches the table as markup: the history keeps the
// text without its tags, and what is left shows as typed.
void TestHistorySearch::htmlShownAsText()
{
    openDialog();
    QTest::keyClicks(child<QLineEdit>(u"EditCerca"_s), u"img"_s);
    // Only the line with markup holds "img", in the unclosed "<img src=x" that survived the tag
    // removal.
    QTRY_COMPARE(shownTexts(), texts({4}));

    const QModelIndex text = child<QTableView>(u"TableRisultati"_s)->model()->index(0, 3);
    // The tooltip gives the plain kept text. The rich text marks the matched word bold on a
    // background and escapes the rest, so "&lt;i&gt;" stays as those characters and "<" shows as
    // itself.
    QCOMPARE(text.data(Qt::ToolTipRole).toString(), keptLines().at(4).text);
    const QList<Fragment> expected{
        {u"grassetto &lt;i&gt; 1 < 2 & <"_s, false, false, false},
        {u"img"_s, true, false, true},
        {u" src=x"_s, false, false, false},
    };
    QCOMPARE(fragments(text.data(HistorySearch::RichTextRole).toString()), expected);
}

void TestHistorySearch::conversationChoice_data()
{
    QTest::addColumn<QVariant>("preset");
    QTest::addColumn<QString>("chosen");
    QTest::addColumn<QStringList>("found");

    // The combo lists all conversations, then the public chat, then the peers the store knows; a
    // preset peer with no lines is added at the end so it can still be shown as chosen.
    QTest::newRow("all") << QVariant() << u"Tutte"_s << NewestFirst;
    QTest::newRow("public chat") << QVariant(u""_s) << u"Chat pubblica"_s << texts({5, 4, 2, 0});
    QTest::newRow("peer") << QVariant(u"carla"_s) << u"carla"_s << texts({3});
    QTest::newRow("peer without lines") << QVariant(u"zeno"_s) << u"zeno"_s << QStringList();
}

void TestHistorySearch::conversationChoice()
{
    QFETCH(QVariant, preset);
    QFETCH(QString, chosen);
    QFETCH(QStringList, found);

    openDialog(preset.isValid() ? std::optional(preset.toString()) : std::nullopt);
    auto *conversations = child<QComboBox>(u"ComboConversazione"_s);
    QStringList choices{u"Tutte"_s, u"Chat pubblica"_s, u"bruno"_s, u"carla"_s};
    if (!choices.contains(chosen))
        choices << chosen;
    QCOMPARE(conversations->count(), choices.size());
    for (int index = 0; index < choices.size(); ++index)
        QCOMPARE(conversations->itemText(index), choices.at(index));
    QCOMPARE(conversations->currentText(), chosen);
    QCOMPARE(shownTexts(), found);

    // Switching to the peer with one private chat line, then typing a word only other
    // conversations hold, shows that the conversation and text filters combine.
    conversations->setCurrentIndex(choices.indexOf(u"bruno"_s));
    QTRY_COMPARE(shownTexts(), texts({1}));
    QTest::keyClicks(child<QLineEdit>(u"EditCerca"_s), u"pranzo"_s);
    QTRY_COMPARE(shownTexts(), QStringList());
}

void TestHistorySearch::dateRange()
{
    openDialog();
    // Both dates stay disabled until the range box is checked; the from date has a calendar popup.
    auto *range = child<QCheckBox>(u"CheckBoxDate"_s);
    auto *from = child<QDateEdit>(u"DateEditDal"_s);
    auto *to = child<QDateEdit>(u"DateEditAl"_s);
    QVERIFY(!from->isEnabled());
    QVERIFY(!to->isEnabled());
    QVERIFY(from->calendarPopup());

    // Days 1 to 2 find the two lines kept on those days, newest first.
    from->setDate(May1.addDays(1));
    to->setDate(May1.addDays(2));
    range->setChecked(true);
    QVERIFY(from->isEnabled());
    QTRY_COMPARE(shownTexts(), texts({2, 1}));
    // Both days whole, however the dates are given.
    from->setDate(May1.addDays(3));
    to->setDate(May1.addDays(3));
    QTRY_COMPARE(shownTexts(), texts({3}));
    // From moves to day 5 while to stays at day 3; the reversed pair is swapped, so days 3 to 5
    // give their three lines.
    from->setDate(May1.addDays(5));
    QTRY_COMPARE(shownTexts(), texts({5, 4, 3}));

    // Text and dates combine: of the two lines with "pranzo", only the one on day 3 is in range.
    QTest::keyClicks(child<QLineEdit>(u"EditCerca"_s), u"pranzo"_s);
    QTRY_COMPARE(shownTexts(), texts({3}));
    // Dates that are off do not limit the search.
    range->setChecked(false);
    QTRY_COMPARE(shownTexts(), texts({3, 2}));
}

void TestHistorySearch::doubleClickShowsLinesAround()
{
    // 25 more lines of the public chat, and one of another conversation among them.
    for (int n = 0; n < 25; ++n) {
        // Lines at 9:00 to 9:24 on day 10; the private line sits 30 seconds after "riga 12", so it
        // falls between that line and the next in time.
        append(u"riga %1"_s.arg(n), mayDay(10, 9, n));
        if (n == 12)
            m_store->append(chatLine(Kind::PrivateChat, u"bruno"_s, u"bruno"_s, "riga di bruno",
                                     mayDay(10, 9, n).addSecs(30)),
                            true);
    }
    m_store->flush();

    openDialog();
    auto *context = child<QTextBrowser>(u"ViewerContesto"_s);
    QVERIFY(!context->isVisible());
    QTest::keyClicks(child<QLineEdit>(u"EditCerca"_s), u"riga 12"_s);
    // Words match as prefixes and no other line has a word starting with "12", so there is one
    // result.
    QTRY_COMPARE(shownTexts(), QStringList{u"riga 12"_s});

    auto *table = child<QTableView>(u"TableRisultati"_s);
    const QPoint place = table->visualRect(table->model()->index(0, 3)).center();
    // A widget's double click in Qt Test is the second press alone.
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, place);
    QTest::mouseDClick(table->viewport(), Qt::LeftButton, {}, place);
    QTRY_VERIFY(context->isVisible());
    QVERIFY(context->isReadOnly());

    // Ten lines of the same conversation before it and ten after, the result highlighted.
    QStringList lines;
    QStringList highlighted;
    for (QTextBlock block = context->document()->begin(); block.isValid(); block = block.next()) {
        lines << block.text();
        if (block.blockFormat().background().style() != Qt::NoBrush)
            highlighted << block.text();
    }
    // Blocks 0 to 20 must read "riga 2" to "riga 22": the private line kept among them belongs to
    // another conversation and is left out.
    QCOMPARE(lines.size(), 2 * HistorySearch::ContextLines + 1);
    for (int n = 2; n <= 22; ++n) {
        const QString &line = lines.at(n - 2);
        // Only the end of each block, sender and text, is checked.
        QVERIFY2(line.endsWith(u"anna: riga %1"_s.arg(n)), qPrintable(line));
    }
    // Only the result's block carries a background.
    QCOMPARE(highlighted.size(), 1);
    QVERIFY2(highlighted.constFirst().endsWith(u"anna: riga 12"_s), qPrintable(highlighted.constFirst()));

    // A new search puts the context away.
    QTest::keyClick(child<QLineEdit>(u"EditCerca"_s), Qt::Key_Backspace);
    QTRY_VERIFY(!context->isVisible());
}

// The table reads a page at a time; lines kept in the meanwhile neither
// repeat a result nor hide one.
void TestHistorySearch::moreResultsOnScrolling()
{
    // 250 lines a second apart on day 10, newer than every kept line; with the six kept lines the
    // full list holds 256 rows, newest first.
    constexpr int Added = 250;
    for (int n = 0; n < Added; ++n)
        append(u"riga %1"_s.arg(n), mayDay(10, 0).addSecs(n));
    m_store->flush();
    QStringList all;
    for (int n = Added - 1; n >= 0; --n)
        all << u"riga %1"_s.arg(n);
    all << NewestFirst;

    openDialog();
    // The dialog first reads a single page, and the status says more rows exist.
    QCOMPARE(shownTexts(), all.first(HistorySearch::PageSize));
    QCOMPARE(child<QLabel>(u"LabelStato"_s)->text(), u"Più di 100 righe"_s);

    // Five lines kept after the first page was read, newer than every other line.
    for (int n = 0; n < 5; ++n)
        append(u"nuova %1"_s.arg(n), mayDay(11, 0, n));
    m_store->flush();
    // After the second read the table must hold five rows fewer than two pages; the final check
    // then wants all 256 rows, with no "nuova" line and none twice.
    scrollToEnd(2 * HistorySearch::PageSize - 5);
    // On failure the QTRY macros return from scrollToEnd only, so the test stops here itself.
    if (QTest::currentTestFailed())
        return;
    scrollToEnd(all.size());
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(shownTexts(), all);
    QCOMPARE(child<QLabel>(u"LabelStato"_s)->text(), u"%1 righe"_s.arg(all.size()));
}

void TestHistorySearch::unavailableStore_data()
{
    QTest::addColumn<bool>("tryToOpen");
    QTest::newRow("file that cannot be made") << true;
    QTest::newRow("never opened") << false;
}

void TestHistorySearch::unavailableStore()
{
    QFETCH(bool, tryToOpen);
    // HistoryStore takes a program folder, and this one does not exist, so open fails.
    m_store = std::make_unique<HistoryStore>(m_dir->filePath(u"mancante"_s));
    if (tryToOpen) {
        QVERIFY(!m_store->open());
        QVERIFY(!m_store->errorString().isEmpty());
    }

    openDialog();
    auto *unavailable = child<QLabel>(u"LabelNonDisponibile"_s);
    QVERIFY(unavailable->isVisible());
    // The label quotes the store's error when opening was tried; a store never opened shows the
    // bare message.
    QCOMPARE(unavailable->text(), tryToOpen ? u"Cronologia non disponibile: %1."_s.arg(m_store->errorString())
                                            : u"Cronologia non disponibile."_s);
    // With no history the table is hidden and the search controls are disabled.
    QVERIFY(!child<QTableView>(u"TableRisultati"_s)->isVisible());
    QVERIFY(!child<QLineEdit>(u"EditCerca"_s)->isEnabled());
    QVERIFY(!child<QComboBox>(u"ComboConversazione"_s)->isEnabled());
}

QTEST_MAIN(TestHistorySearch)
#include "tst_historysearch.moc"
