#include <QTest>

#include "conversationexport.h"
#include "conversationexporter.h"
#include "fakeprompts.h"
#include "messageview.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QScrollBar>
#include <QTemporaryDir>

namespace {

const DateTimeFormats italianStyle{QLocale::c(), QStringLiteral("dd/MM/yyyy"), QStringLiteral("HH.mm.ss")};

// A clock that moves on one second each time it is read.
Clock tickingClock(QDateTime start)
{
    return [start]() mutable {
        const QDateTime now = start;
        start = start.addSecs(1);
        return now;
    };
}

QByteArray contents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

} // namespace

class TestExport : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void proposedFileName_data();
    void proposedFileName();
    void htmlPageByteForByte();
    void formByExtension_data();
    void formByExtension();
    void plainTextSelectsWholeView();
    void cancelWritesNothing();
    void fileThatCannotBeCreated();
    void writeFailure();
    void activeContentDropped_data();
    void activeContentDropped();

private:
    QTemporaryDir m_root;
    QString m_programDir;
    std::unique_ptr<MessageView> m_view;
    std::unique_ptr<FakePrompts> m_prompts;

    QString exportTo(const QString &fileName);
};

void TestExport::initTestCase()
{
    QVERIFY(m_root.isValid());
    m_programDir = m_root.path() + QStringLiteral("/programma");
    QVERIFY(QDir().mkpath(m_programDir + QStringLiteral("/icone")));
    QImage picture(19, 19, QImage::Format_RGB32);
    picture.fill(Qt::yellow);
    QVERIFY(picture.save(m_programDir + QStringLiteral("/icone/icona9.bmp")));
}

void TestExport::init()
{
    m_prompts = std::make_unique<FakePrompts>();
    m_view = std::make_unique<MessageView>();
    m_view->PrepareEmoticonTable(m_programDir);
    m_view->resize(300, 60);
    m_view->AppendMessage(QStringLiteral("<b>anna</b> > "), QByteArray("\"ciao :)\""));
    m_view->AppendMessage(QStringLiteral("<b>bruno</b> > "), QByteArray());
}

QString TestExport::exportTo(const QString &fileName)
{
    const QString path = m_root.path() + QLatin1Char('/') + fileName;
    m_prompts->fileAnswers = {path};
    exportConversation(m_view.get(), QStringLiteral("anna"), tickingClock(QDateTime::currentDateTime()),
                       italianStyle);
    return path;
}

void TestExport::proposedFileName_data()
{
    QTest::addColumn<QString>("dateFormat");
    QTest::addColumn<QString>("timeFormat");
    QTest::addColumn<QString>("name");

    QTest::newRow("dd/MM/yyyy") << "dd/MM/yyyy" << "HH.mm.ss" << "Conversazione(19-06-2003_22.22.17)";
    QTest::newRow("d.M.yy, colons in the time") << "d.M.yy" << "H:mm:ss" << "Conversazione(19-6-03_22:22:17)";
    QTest::newRow("a run of separators") << "dd. MM. yyyy" << "HH:mm:ss" << "Conversazione(19-06-2003_22:22:17)";
    QTest::newRow("quoted text kept") << "yyyy'/'MM/dd" << "HH:mm:ss" << "Conversazione(2003/06-19_22:22:17)";
}

void TestExport::proposedFileName()
{
    QFETCH(QString, dateFormat);
    QFETCH(QString, timeFormat);
    QFETCH(QString, name);
    const QDateTime now(QDate(2003, 6, 19), QTime(22, 22, 17));
    QCOMPARE(ConversationExport::proposedFileName(now, {QLocale::c(), dateFormat, timeFormat}), name);
}

void TestExport::htmlPageByteForByte()
{
    const QString path = m_root.path() + QStringLiteral("/conversazione.htm");
    m_prompts->fileAnswers = {path};
    // Read five times: the proposed name, then the page's four dates and times
    // in turn, crossing midnight between the second and the third.
    exportConversation(m_view.get(), QStringLiteral("anna"),
                       tickingClock(QDateTime(QDate(2003, 6, 19), QTime(23, 59, 58))), italianStyle);

    QCOMPARE(m_prompts->dialogTitles, QStringList{"Salva la conversazione - anna"});
    QCOMPARE(m_prompts->dialogFilters,
             QStringList{"Web Page (*.htm *.HTM *.html *.HTML);;Text files (*.txt *.TXT);;"
                         "Rich Text files (*.rtf *.RTF)"});
    QCOMPARE(m_prompts->proposedNames, QStringList{"Conversazione(19-06-2003_23.59.58)"});
    QVERIFY(m_prompts->messages.isEmpty());
    QVERIFY(m_prompts->errors.isEmpty());

    const QByteArray smile = "<img src=\"" + m_programDir.toUtf8() + "/icone/icona9.bmp\">";
    const QByteArray expected =
        "<html><head><Title>Conversazione del 19/06/2003 - Ore 00.00.00.</title></head><body>"
        "<font face=\"Verdana\" size=\"2\">"
        "<h3>Conversazione del 20/06/2003<br>Ore 00.00.02.</h3>"
        "<p><a href=\"#FINEPAGINA\">Vai alla fina della pagina</a></p>"
        "<b>anna</b>&nbsp;<!>>&nbsp;<!><br>\r\n"
        "ciao&nbsp;<!>" + smile + "&nbsp;<!><br><br>\r\n"
        "<b>bruno</b>&nbsp;<!>>&nbsp;<!>&nbsp;<!><br><br>\r\n"
        "<a name=\"FINEPAGINA\"></a>"
        "</font></body></html>";
    QCOMPARE(contents(path), expected);
    QCOMPARE(m_view->MemoMessages().size(), 3);
}

void TestExport::formByExtension_data()
{
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QString>("form");

    QTest::newRow(".htm") << "a.htm" << "html";
    QTest::newRow(".HTML") << "a.HTML" << "html";
    QTest::newRow(".Htm") << "a.Htm" << "html";
    QTest::newRow(".txt") << "a.txt" << "text";
    QTest::newRow(".rtf") << "a.rtf" << "text";
    QTest::newRow(".TXT") << "a.TXT" << "text";
    QTest::newRow(".RTF") << "a.RTF" << "text";
    QTest::newRow(".doc") << "a.doc" << "empty";
    QTest::newRow("htm without its dot") << "ahtm" << "empty";
    QTest::newRow("dotted folder, no extension") << "cartella.htm/a" << "empty";
}

void TestExport::formByExtension()
{
    QFETCH(QString, fileName);
    QFETCH(QString, form);

    QDir(m_root.path()).mkpath(QFileInfo(fileName).path());
    const QByteArray written = contents(exportTo(fileName));
    if (form == QLatin1String("html"))
        QVERIFY(written.startsWith("<html><head><Title>Conversazione del "));
    else if (form == QLatin1String("text"))
        QCOMPARE(written, m_view->toPlainText().toUtf8());
    else
        QCOMPARE(written, QByteArray());
    QVERIFY(m_prompts->messages.isEmpty());
    QVERIFY(m_prompts->errors.isEmpty());
}

void TestExport::plainTextSelectsWholeView()
{
    m_view->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_view.get()));
    const QString text = QString::fromUtf8(contents(exportTo(QStringLiteral("a.txt"))));

    QVERIFY(text.startsWith(QStringLiteral("anna > \nciao ")));
    QVERIFY(text.endsWith(QStringLiteral("bruno >  \n")));
    QCOMPARE(m_view->textCursor().selectionStart(), 0);
    QCOMPARE(m_view->textCursor().selectionEnd(), m_view->document()->characterCount() - 1);
    QCOMPARE(m_view->verticalScrollBar()->value(), m_view->verticalScrollBar()->maximum());
}

void TestExport::cancelWritesNothing()
{
    const QStringList before = QDir(m_root.path()).entryList(QDir::Files);
    exportConversation(m_view.get(), QStringLiteral("anna"));
    QCOMPARE(m_prompts->dialogTitles.size(), 1);
    QCOMPARE(QDir(m_root.path()).entryList(QDir::Files), before);
    QVERIFY(m_prompts->messages.isEmpty());
    QVERIFY(m_prompts->errors.isEmpty());
}

void TestExport::fileThatCannotBeCreated()
{
    exportTo(QStringLiteral("manca/a.htm"));
    QVERIFY(m_prompts->messages.isEmpty());
    QCOMPARE(m_prompts->errors.size(), 1);
    QVERIFY(m_prompts->errors.first().contains(QStringLiteral("a.htm")));
    QVERIFY(m_prompts->errors.first().contains(QStringLiteral("No such file or directory")));
}

void TestExport::writeFailure()
{
    const QString path = m_root.path() + QStringLiteral("/pieno.htm");
    if (!QFile::exists(QStringLiteral("/dev/full")) || !QFile::link(QStringLiteral("/dev/full"), path))
        QSKIP("needs /dev/full");
    exportTo(QStringLiteral("pieno.htm"));
    QCOMPARE(m_prompts->messages, QStringList{"Si è verificato un errore nel salvataggio del file pieno.htm."});
    QVERIFY(m_prompts->errors.isEmpty());
}

void TestExport::activeContentDropped_data()
{
    QTest::addColumn<QString>("html");
    QTest::addColumn<QString>("kept");

    const QString plain = QStringLiteral("<b>ciao</b>&nbsp;<!>a&nbsp;<!><&nbsp;<!>b<br>\r\n"
                                         "<!--&nbsp;<!>nota&nbsp;<!>--><i\tclass='x'>y</i><br\t/>"
                                         "<a\ttitle=\"<script>\"\thref=\"http://x/javascript:\">z</a>");
    QTest::newRow("formatting untouched") << plain << plain;
    QTest::newRow("script element") << "a<script>alert(1)</script>b" << "ab";
    QTest::newRow("script in capitals with attributes")
        << "a<SCRIPT\ttype=\"x\">alert('</scrip>')</Script\t>b" << "ab";
    QTest::newRow("script never closed") << "a<script>alert(1)<br>\r\nb" << "a";
    QTest::newRow("iframe") << "a<iframe\tsrc=\"http://x/\"></iframe>b" << "ab";
    QTest::newRow("object with its content") << "a<object\tdata=\"x.swf\"><param\tname=\"p\"></object>b" << "ab";
    QTest::newRow("embed") << "a<embed\tsrc=\"x.swf\">b</embed>c" << "abc";
    QTest::newRow("stray end tags") << "</script>a</iframe>" << "a";
    QTest::newRow("event attribute") << "<img\tsrc=\"x.bmp\"\tonerror=\"alert(1)\">" << "<img\tsrc=\"x.bmp\">";
    QTest::newRow("event attribute in capitals, unquoted") << "<b\tONMOUSEOVER=alert(1)>x</b>" << "<b>x</b>";
    QTest::newRow("attributes parted by slashes") << "<img/src=\"x\"/onerror=alert(1)>" << "<img/src=\"x\">";
    QTest::newRow("a slash inside an unquoted value") << "<img\tsrc=x/onerror=y>" << "<img\tsrc=x/onerror=y>";
    QTest::newRow("javascript address") << "<a\thref=\"javascript:alert(1)\">x</a>" << "<a>x</a>";
    QTest::newRow("javascript address in references")
        << "<a\thref=\"&#106;ava&#x53;cript&colon;alert(1)\">x</a>" << "<a>x</a>";
    QTest::newRow("javascript address with blanks") << "<a\thref=\" java\tscript:alert(1)\">x</a>" << "<a>x</a>";
    QTest::newRow("comment closed at once") << "<!--><script>alert(1)</script>" << "<!-->";
    QTest::newRow("comment start inside style")
        << "<style><!--</style><script>alert(1)</script>-->" << "<style><!--</style>-->";
    QTest::newRow("markup inside style of an svg")
        << "<svg><style><img\tsrc=x\tonerror=alert(1)></style></svg>" << "<svg><style><img\tsrc=x></style></svg>";
}

void TestExport::activeContentDropped()
{
    QFETCH(QString, html);
    QFETCH(QString, kept);
    QCOMPARE(ConversationExport::withoutActiveContent(html), kept);
}

QTEST_MAIN(TestExport)
#include "tst_export.moc"
