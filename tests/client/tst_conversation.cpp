/*
 * Checks how chat text is turned into HTML. It covers the emoticon table's code-to-picture rows
 * and their order, the split of a stored message body into lines under its prefix, and the rewrite
 * of stored lines into HTML with hard spaces, breaks and picture tags. It also checks the page
 * wrapper with its font size. The picture tests build a throwaway program folder whose icone
 * folder holds empty .bmp files and load the table from it with PrepareEmoticonTable. They then
 * expect ConversationToHtml and line-by-line lineToHtml to give the same text.
 */
#include <QTest>

#include "conversation.h"
#include "emoticontable.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace {

// A program folder whose icone folder holds the named pictures.
class ProgramDir
{
public:
    // The folder lives under a QTemporaryDir, so it and its files vanish with the object; m_root
    // is declared before m_path, so it already exists when the body reads its path. A subfolder
    // puts the icone folder one level deeper, which lets a test place characters such as ':)'
    // inside the path itself.
    explicit ProgramDir(const QStringList &pictures, const QString &subfolder = {})
    {
        m_path = m_root.path() + (subfolder.isEmpty() ? QString() : QLatin1Char('/') + subfolder);
        QDir().mkpath(m_path + QStringLiteral("/icone"));
        for (const QString &picture : pictures) {
            QFile file(m_path + QStringLiteral("/icone/") + picture + QStringLiteral(".bmp"));
            // The file is left empty; the tests only need it to exist.
            file.open(QIODevice::WriteOnly);
        }
    }

    QString path() const { return m_path; }

    // Builds the tag the HTML is expected to hold for a picture, with the folder path exactly as
    // it is, spaces included; for icona9 under root R it gives <img src="R/icone/icona9.bmp">.
    QString tag(const QString &picture) const
    {
        return QStringLiteral("<img src=\"") + m_path + QStringLiteral("/icone/") + picture
               + QStringLiteral(".bmp\">");
    }

private:
    QTemporaryDir m_root;
    QString m_path;
};

// Every converted line is expected to end in this break, with CR LF.
const QString br = QStringLiteral("<br>\r\n");
// The form each space character takes in the expected HTML; tabs are left as they are.
const QString hardSpace = QStringLiteral("&nbsp;<!>");

} // namespace

class TestConversation : public QObject
{
    Q_OBJECT

private slots:
    void tableRows();
    void messageLines_data();
    void messageLines();
    void conversationToHtml_data();
    void conversationToHtml();
    void viewPage_data();
    void viewPage();
};

void TestConversation::tableRows()
{
    // Order matters here: ':'(' stands before ':(' and ':bomba' before ':B', and both ':'(' and
    // ':(' map to icona8.
    const QStringList expected{
        ":Y=cut", ":help=Help", ":chiudo=X", ":caffè=caffè", ":Cell=cell", ":cuore=cuore",
        ":faccia=faccia", ":ko=icona1", ":bomba=icona5", ":B=icona10", ":D=icona11",
        ";)=icona12", ":ok=icona2", ":idea=icona3", ":!=icona4", ":?=icona6", ":[=icona7",
        ":'(=icona8", ":(=icona8", ":)=icona9", ":nordalt=logo", ":maialino=maialino",
        ":muscoli=muscoli", ":stress=stress", ":tenda=tenda", ":zaino=zaino", ":tv=tv",
        ":toast=toast"};
    const EmoticonTable table;
    QStringList rows;
    for (const Emoticon &row : table.rows())
        rows << row.code + QLatin1Char('=') + row.picture;
    QCOMPARE(rows, expected);
}

void TestConversation::messageLines_data()
{
    QTest::addColumn<QString>("prefix");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QStringList>("lines");

    // An empty body leaves the prefix as the last line, so the prefix alone carries the ' <br>'
    // end. Otherwise the body, split at commas with quotes removed, follows the prefix, and only
    // its last line gets the end.
    const QString prefix = QStringLiteral("<b>anna</b> > ");
    QTest::newRow("empty body: prefix alone ends the message")
        << prefix << QByteArray() << QStringList{prefix + " <br>"};
    QTest::newRow("two body lines under the prefix")
        << prefix << QByteArray("A,B") << QStringList{prefix, "A", "B <br>"};
    QTest::newRow("quoted line with spaces")
        << prefix << QByteArray("\"ciao a tutti\"") << QStringList{prefix, "ciao a tutti <br>"};
    QTest::newRow("one empty body line")
        << prefix << QByteArray("\"\"") << QStringList{prefix, " <br>"};
    QTest::newRow("utf-8 body")
        << QStringLiteral("<b>Connessione</b>:") << QByteArray("\"un caffè\"")
        << QStringList{"<b>Connessione</b>:", "un caffè <br>"};
}

void TestConversation::messageLines()
{
    QFETCH(QString, prefix);
    QFETCH(QByteArray, body);
    QFETCH(QStringList, lines);
    QCOMPARE(Conversation::messageLines(prefix, body), lines);
}

void TestConversation::conversationToHtml_data()
{
    // %T(name) in `html` stands for the image tag of picture `name`.
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<QStringList>("pictures");
    QTest::addColumn<QString>("subfolder");
    QTest::addColumn<QString>("html");

    // Every picture the table names, so each code can find its file.
    const QStringList all{"cut", "Help", "X", "caffè", "cell", "cuore", "faccia", "icona1",
                          "icona2", "icona3", "icona4", "icona5", "icona6", "icona7", "icona8",
                          "icona9", "icona10", "icona11", "icona12", "logo", "maialino", "muscoli",
                          "stress", "tenda", "zaino", "tv", "toast"};

    QTest::newRow("empty store") << QStringList{} << all << QString() << QString();
    QTest::newRow("every space, and only spaces, made hard")
        << QStringList{"a b  c\td"} << all << QString()
        << "a" + hardSpace + "b" + hardSpace + hardSpace + "c\td" + br;
    QTest::newRow("markup kept as typed")
        << QStringList{"<b>anna</b> > <i>ciao</i>"} << all << QString()
        << "<b>anna</b>" + hardSpace + ">" + hardSpace + "<i>ciao</i>" + br;
    QTest::newRow("empty-body message ends in two breaks")
        << QStringList{"P <br>"} << all << QString() << "P" + hardSpace + "<br>" + br;
    QTest::newRow("each line ends in a break")
        << QStringList{"P", "A", "B <br>"} << all << QString()
        << "P" + br + "A" + br + "B" + hardSpace + "<br>" + br;
    QTest::newRow("smile with its picture") << QStringList{":)"} << all << QString() << "%T(icona9)" + br;
    QTest::newRow("smile without its picture keeps the bare name")
        << QStringList{":)"} << QStringList{} << QString() << "icona9" + br;
    QTest::newRow("no picture folder at all")
        << QStringList{":caffè :D"} << QStringList{} << QString() << "caffè" + hardSpace + "icona11" + br;
    QTest::newRow("case-blind: :d matches :D")
        << QStringList{":d:D"} << all << QString() << "%T(icona11)%T(icona11)" + br;
    QTest::newRow("case-blind on accented letters")
        << QStringList{":CAFFÈ :Caffè"} << all << QString() << "%T(caffè)" + hardSpace + "%T(caffè)" + br;
    QTest::newRow(":'( and :( each found")
        << QStringList{":'(:("} << all << QString() << "%T(icona8)%T(icona8)" + br;
    // ':bomba' is earlier in the table, so it is replaced before ':B' could take its first two
    // letters; ':BOMBA' matches too because matching ignores case.
    QTest::newRow(":bomba reached before :B")
        << QStringList{":bomba :B :BOMBA"} << all << QString()
        << "%T(icona5)" + hardSpace + "%T(icona10)" + hardSpace + "%T(icona5)" + br;
    QTest::newRow("earlier row consumes a code first")
        << QStringList{":ko:)"} << all << QString() << "%T(icona1)%T(icona9)" + br;
    // The subfolder 'p:)' puts ':)' inside the path of the :D tag; the later :) row then replaces
    // it with its own tag, so the icona9 tag ends up nested in the icona11 path. %P stands for the
    // root above the subfolder.
    QTest::newRow("later rows search inserted tags")
        << QStringList{":D"} << QStringList{"icona11", "icona9"} << QStringLiteral("p:)")
        << "<img src=\"%P/p%T(icona9)/icone/icona11.bmp\">" + br;
    // Here the inserted tag's path contains ':D', but the :D row does not rescan its own
    // insertion, so exactly one tag appears.
    QTest::newRow("a row does not search what it inserted")
        << QStringList{":D"} << QStringList{"icona11"} << QStringLiteral("p:D") << "%T(icona11)" + br;
    QTest::newRow("spaces in the folder survive in the tag")
        << QStringList{"a :)"} << all << QStringLiteral("my dir") << "a" + hardSpace + "%T(icona9)" + br;
}

void TestConversation::conversationToHtml()
{
    QFETCH(QStringList, lines);
    QFETCH(QStringList, pictures);
    QFETCH(QString, subfolder);
    QFETCH(QString, html);

    const ProgramDir dir(pictures, subfolder);
    EmoticonTable table;
    table.PrepareEmoticonTable(dir.path());

    static const QRegularExpression tagMark(QStringLiteral("%T\\(([^)]+)\\)"));
    QString expected = html;
    // Only the row using %P has a subfolder; chopping the subfolder name and its slash leaves the
    // root folder.
    expected.replace(QStringLiteral("%P"), dir.path().chopped(subfolder.size() + 1));
    // Each pass searches again from the start, since a replacement shifts the offsets; it ends
    // because the inserted tags hold no %T mark.
    for (QRegularExpressionMatch m = tagMark.match(expected); m.hasMatch(); m = tagMark.match(expected))
        expected.replace(m.capturedStart(), m.capturedLength(), dir.tag(m.captured(1)));

    QCOMPARE(Conversation::ConversationToHtml(lines, table), expected);

    // The view converts line by line; that must give the same text.
    QString byLine;
    for (const QString &line : lines)
        byLine += Conversation::lineToHtml(line, table) + br;
    QCOMPARE(byLine, expected);
}

void TestConversation::viewPage_data()
{
    QTest::addColumn<int>("pointSize");
    QTest::addColumn<QString>("size");
    // A point size of 10 gives size 5, 8 gives 3, and 4 gives -1.
    QTest::newRow("10 points") << 10 << "5";
    QTest::newRow("8 points") << 8 << "3";
    QTest::newRow("below 5 points") << 4 << "-1";
}

void TestConversation::viewPage()
{
    QFETCH(int, pointSize);
    QFETCH(QString, size);
    // The wrapper puts the text in a font element and always ends with the FINEPAGINA anchor.
    QCOMPARE(Conversation::viewPage(QStringLiteral("DejaVu Sans"), pointSize, QStringLiteral("x<br>\r\n")),
             "<font face=\"DejaVu Sans\" size=\"" + size + "\">x<br>\r\n</font><A NAME=\"FINEPAGINA\"></a>");
}

// No widget is created, so an application without a GUI is enough.
QTEST_GUILESS_MAIN(TestConversation)
#include "tst_conversation.moc"
