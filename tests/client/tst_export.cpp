/*
 * Drives exportConversation, which asks for a file through prompts and writes a MessageView's
 * conversation as an HTML page or as plain text, chosen by the file's extension. It also checks
 * ExportSanitizer, which keeps only listed markup and turns the rest into visible text.
 * initTestCase builds, once, a program folder holding one emoticon bitmap. init gives each case a
 * fresh FakePrompts and a view with two messages, so queued answers and recorded titles, names,
 * messages and errors start empty every time. exportTo queues one file answer and runs the export.
 * Cases compare proposed names, whole pages, plain text, how failures are reported and the
 * sanitizer's escaped output.
 */
#include <QTest>

#include "conversationexport.h"
#include "conversationexporter.h"
#include "exportsanitizer.h"
#include "fakeprompts.h"
#include "htmlnesting.h"
#include "messageview.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QScrollBar>
#include <QTemporaryDir>

namespace {

// C locale with day/month/year dates and a dotted time; the page test's expected bytes depend on
// these formats.
const DateTimeFormats italianStyle{QLocale::c(), QStringLiteral("dd/MM/yyyy"), QStringLiteral("HH.mm.ss")};

// A clock that moves on one second each time it is read.
Clock tickingClock(QDateTime start)
{
    // start is captured by value in a mutable lambda, so the clock keeps its own running time: the
    // first read returns the start, the second one second later, and so on.
    return [start]() mutable {
        const QDateTime now = start;
        start = start.addSecs(1);
        return now;
    };
}

QByteArray contents(const QString &path)
{
    QFile file(path);
    // Gives a marker instead of empty bytes for a file that can't be read, so a test expecting an
    // empty file fails when none was written.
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
    void onlyListedMarkupKept_data();
    void onlyListedMarkupKept();
    void deepNestingEndsAsText_data();
    void deepNestingEndsAsText();

private:
    // One root for the whole run, so files left by earlier cases are still there later;
    // cancelWritesNothing compares the listing before and after for that reason.
    QTemporaryDir m_root;
    QString m_programDir;
    // Both are replaced in init before every case, which drops the previous view and prompts.
    std::unique_ptr<MessageView> m_view;
    std::unique_ptr<FakePrompts> m_prompts;

    QString exportTo(const QString &fileName);
};

void TestExport::initTestCase()
{
    QVERIFY(m_root.isValid());
    m_programDir = m_root.path() + QStringLiteral("/programma");
    // mkpath creates programma and its icone subfolder in one call.
    QVERIFY(QDir().mkpath(m_programDir + QStringLiteral("/icone")));
    QImage picture(19, 19, QImage::Format_RGB32);
    picture.fill(Qt::yellow);
    // The emoticon file the view's table points at; the expected page uses its absolute path as an
    // img source.
    QVERIFY(picture.save(m_programDir + QStringLiteral("/icone/icona9.bmp")));
}

void TestExport::init()
{
    m_prompts = std::make_unique<FakePrompts>();
    m_view = std::make_unique<MessageView>();
    // The emoticon table is built from this program folder, so ":)" in a message becomes an img
    // pointing at icone/icona9.bmp.
    m_view->PrepareEmoticonTable(m_programDir);
    m_view->resize(300, 60);
    // The second message has an empty body, which still gets its own header line in both page and
    // text forms.
    m_view->AppendMessage(QStringLiteral("<b>anna</b> > "), QByteArray("\"ciao :)\""));
    m_view->AppendMessage(QStringLiteral("<b>bruno</b> > "), QByteArray());
}

QString TestExport::exportTo(const QString &fileName)
{
    const QString path = m_root.path() + QLatin1Char('/') + fileName;
    // Exactly one answer is queued, so the export's file dialog returns this path.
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

    // Date separators become '-', the gap between date and time becomes '_', and the time's own
    // separators, colons included, are kept.
    QTest::newRow("dd/MM/yyyy") << "dd/MM/yyyy" << "HH.mm.ss" << "Conversazione(19-06-2003_22.22.17)";
    QTest::newRow("d.M.yy, colons in the time") << "d.M.yy" << "H:mm:ss" << "Conversazione(19-6-03_22:22:17)";
    // A run of separators such as ". " collapses into a single '-'.
    QTest::newRow("a run of separators") << "dd. MM. yyyy" << "HH:mm:ss" << "Conversazione(19-06-2003_22:22:17)";
    // Text quoted in the format comes out literally, so its '/' stays while the unquoted one
    // becomes '-'.
    QTest::newRow("quoted text kept") << "yyyy'/'MM/dd" << "HH:mm:ss" << "Conversazione(2003/06-19_22:22:17)";
}

void TestExport::proposedFileName()
{
    QFETCH(QString, dateFormat);
    QFETCH(QString, timeFormat);
    QFETCH(QString, name);
    // A fixed moment, so each row's expected name is exact.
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

    // The dialog title carries the name passed to exportConversation.
    QCOMPARE(m_prompts->dialogTitles, QStringList{"Salva la conversazione - anna"});
    QCOMPARE(m_prompts->dialogFilters,
             QStringList{"Web Page (*.htm *.HTM *.html *.HTML);;Text files (*.txt *.TXT);;"
                         "Rich Text files (*.rtf *.RTF)"});
    // The proposed name uses the first clock read, two seconds before midnight.
    QCOMPARE(m_prompts->proposedNames, QStringList{"Conversazione(19-06-2003_23.59.58)"});
    QVERIFY(m_prompts->messages.isEmpty());
    QVERIFY(m_prompts->errors.isEmpty());

    const QByteArray smile = "<img src=\"" + m_programDir.toUtf8() + "/icone/icona9.bmp\">";
    // Each date and time is read separately, so the title pairs the day before midnight with
    // 00.00.00, and the heading shows the next day. Spaces around the header's '>' become
    // &nbsp;<!>, message lines end in <br>\r\n and bodies in <br><br>\r\n; the body's enclosing
    // quotes don't reach the page.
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

    // Extensions match in any letter case. .htm and .html give the page, .txt and .rtf both give
    // plain text, and anything else gives an empty file.
    QTest::newRow(".htm") << "a.htm" << "html";
    QTest::newRow(".HTML") << "a.HTML" << "html";
    QTest::newRow(".Htm") << "a.Htm" << "html";
    QTest::newRow(".txt") << "a.txt" << "text";
    QTest::newRow(".rtf") << "a.rtf" << "text";
    QTest::newRow(".TXT") << "a.TXT" << "text";
    QTest::newRow(".RTF") << "a.RTF" << "text";
    QTest::newRow(".doc") << "a.doc" << "empty";
    // Without the dot the name has no extension, and a dotted folder name doesn't lend one to the
    // file inside it.
    QTest::newRow("htm without its dot") << "ahtm" << "empty";
    QTest::newRow("dotted folder, no extension") << "cartella.htm/a" << "empty";
}

void TestExport::formByExtension()
{
    QFETCH(QString, fileName);
    QFETCH(QString, form);

    // Creates the dotted folder for that row; for the other names the path is "." and already
    // exists.
    QDir(m_root.path()).mkpath(QFileInfo(fileName).path());
    const QByteArray written = contents(exportTo(fileName));
    if (form == QLatin1String("html"))
        QVERIFY(written.startsWith("<html><head><Title>Conversazione del "));
    else if (form == QLatin1String("text"))
        QCOMPARE(written, m_view->toPlainText().toUtf8());
    else
        QCOMPARE(written, QByteArray());
    // Even an unknown extension is written without a message or error.
    QVERIFY(m_prompts->messages.isEmpty());
    QVERIFY(m_prompts->errors.isEmpty());
}

void TestExport::plainTextSelectsWholeView()
{
    // Shown and exposed so that the selection and scrolling checked below apply to a visible
    // widget.
    m_view->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_view.get()));
    const QString text = QString::fromUtf8(contents(exportTo(QStringLiteral("a.txt"))));

    QVERIFY(text.startsWith(QStringLiteral("anna > \nciao ")));
    // The empty body leaves the second header followed by an extra space and a newline.
    QVERIFY(text.endsWith(QStringLiteral("bruno >  \n")));
    QCOMPARE(m_view->textCursor().selectionStart(), 0);
    // Plain-text export leaves the whole document selected: characterCount includes the final
    // paragraph separator, hence the minus one, and the view is scrolled to the end.
    QCOMPARE(m_view->textCursor().selectionEnd(), m_view->document()->characterCount() - 1);
    QCOMPARE(m_view->verticalScrollBar()->value(), m_view->verticalScrollBar()->maximum());
}

void TestExport::cancelWritesNothing()
{
    const QStringList before = QDir(m_root.path()).entryList(QDir::Files);
    // No answer is queued, so the dialog opens once and nothing is written or reported.
    exportConversation(m_view.get(), QStringLiteral("anna"));
    QCOMPARE(m_prompts->dialogTitles.size(), 1);
    QCOMPARE(QDir(m_root.path()).entryList(QDir::Files), before);
    QVERIFY(m_prompts->messages.isEmpty());
    QVERIFY(m_prompts->errors.isEmpty());
}

void TestExport::fileThatCannotBeCreated()
{
    // The folder manca doesn't exist, so the file can't be opened; this goes to errors with the
    // file name and the system's reason, not to messages.
    exportTo(QStringLiteral("manca/a.htm"));
    QVERIFY(m_prompts->messages.isEmpty());
    QCOMPARE(m_prompts->errors.size(), 1);
    QVERIFY(m_prompts->errors.first().contains(QStringLiteral("a.htm")));
    QVERIFY(m_prompts->errors.first().contains(QStringLiteral("No such file or directory")));
}

void TestExport::writeFailure()
{
    const QString path = m_root.path() + QStringLiteral("/pieno.htm");
    // A link to /dev/full opens fine but every write fails; the case is skipped where that device
    // or symbolic links aren't available.
    if (!QFile::exists(QStringLiteral("/dev/full")) || !QFile::link(QStringLiteral("/dev/full"), path))
        QSKIP("needs /dev/full");
    exportTo(QStringLiteral("pieno.htm"));
    // A failed write is reported through messages, naming only the file, unlike a failed open,
    // which goes to errors.
    QCOMPARE(m_prompts->messages, QStringList{"Si è verificato un errore nel salvataggio del file pieno.htm."});
    QVERIFY(m_prompts->errors.isEmpty());
}

void TestExport::onlyListedMarkupKept_data()
{
    QTest::addColumn<QString>("html");
    QTest::addColumn<QString>("kept");
    // Adds a row whose expected output is its own input.
    const auto untouched = [](const char *name, const QString &html) { QTest::newRow(name) << html << html; };

    // Plain text such as a bare "<&nbsp;", comments and self-closed br pass as written; a link
    // keeps its place because its address is http even though "javascript:" appears later in it.
    untouched("formatting untouched", "<b>ciao</b>&nbsp;<!>a&nbsp;<!><&nbsp;<!>b<br>\r\n"
                                      "<!--&nbsp;<!>nota&nbsp;<!>--><i>y</i><br\t/>"
                                      "<a\thref=\"http://x/javascript:\">z</a>");
    untouched("listed formatting", "<u>a</u><s>b</s><center><h1>c</h1><h6>d</h6></center><p>e</p><hr>"
                                   "<ul><li>f</li></ul><ol><li>g</ol><table><thead><tr><th>h</th></tr></thead>"
                                   "<tbody><tr><td>i</td></tr></tbody><tfoot></tfoot></table>");
    untouched("font with colour, face and size", "<font\tcolor=\"red\"\tFACE='Arial'\tsize=4>x</font>");
    untouched("emoticon picture", QStringLiteral("<img src=\"%1/icone/icona9.bmp\">").arg(m_programDir));
    // Scheme names match in any letter case.
    untouched("http, https and mailto links",
              "<a\thref=\"http://x/\">a</a><a\thref=\"HTTPS://x/\">b</a><a\thref=\"mailto:anna@x\">c</a>");

    // What a browser would run, load or open by itself goes out as text.
    QTest::newRow("meta refresh")
        << "<meta\thttp-equiv=\"refresh\"\tcontent=\"0;url=http://x/\">"
        << "&lt;meta\thttp-equiv=&quot;refresh&quot;\tcontent=&quot;0;url=http://x/&quot;&gt;";
    QTest::newRow("base") << "<base\thref=\"http://x/\">a" << "&lt;base\thref=&quot;http://x/&quot;&gt;a";
    QTest::newRow("link") << "<link\trel=\"stylesheet\"\thref=\"http://x/a.css\">"
                          << "&lt;link\trel=&quot;stylesheet&quot;\thref=&quot;http://x/a.css&quot;&gt;";
    QTest::newRow("form") << "<form\taction=\"http://x/\"><input\tname=\"p\"><b>a</b></form>"
                          << "&lt;form\taction=&quot;http://x/&quot;&gt;&lt;input\tname=&quot;p&quot;&gt;"
                             "<b>a</b>&lt;/form>";
    QTest::newRow("data address in a link")
        << "<a\thref=\"data:text/html,<script>alert(1)</script>\">x</a>"
        << "&lt;a\thref=&quot;data:text/html,&lt;script&gt;alert(1)&lt;/script&gt;&quot;&gt;x&lt;/a&gt;";
    QTest::newRow("data address in a picture") << "<img\tsrc=\"data:image/png;base64,AAAA\">"
                                               << "&lt;img\tsrc=&quot;data:image/png;base64,AAAA&quot;&gt;";
    QTest::newRow("css url in a style attribute")
        << "<b\tstyle=\"background:url(http://x/)\">x</b>"
        << "&lt;b\tstyle=&quot;background:url(http://x/)&quot;&gt;x&lt;/b&gt;";
    QTest::newRow("remote picture") << "<img\tsrc=\"http://x/spia.gif\">"
                                    << "&lt;img\tsrc=&quot;http://x/spia.gif&quot;&gt;";
    // A picture is kept only under the icons folder, so a path that climbs out with ".." is
    // escaped whole.
    const QString climbing = QStringLiteral("<img src=\"%1/icone/../segreto.bmp\">").arg(m_programDir);
    QTest::newRow("picture climbing out of the emoticons") << climbing << climbing.toHtmlEscaped();
    QTest::newRow("picture named relative to the page") << "<img\tsrc=\"icone/icona9.bmp\">"
                                                        << "&lt;img\tsrc=&quot;icone/icona9.bmp&quot;&gt;";
    QTest::newRow("relative link") << "<a\thref=\"segreto.htm\">x</a>"
                                   << "&lt;a\thref=&quot;segreto.htm&quot;&gt;x&lt;/a&gt;";
    QTest::newRow("font with another attribute") << "<font\tcolor=red\tclass=x>y</font>"
                                                 << "&lt;font\tcolor=red\tclass=x&gt;y&lt;/font&gt;";
    QTest::newRow("attributes outside the list")
        << "<b>ciao</b>&nbsp;<!>a&nbsp;<!><&nbsp;<!>b<br>\r\n<!--&nbsp;<!>nota&nbsp;<!>-->"
           "<i\tclass='x'>y</i><br\t/><a\ttitle=\"<script>\"\thref=\"http://x/javascript:\">z</a>"
        << "<b>ciao</b>&nbsp;<!>a&nbsp;<!><&nbsp;<!>b<br>\r\n<!--&nbsp;<!>nota&nbsp;<!>-->"
           "&lt;i\tclass='x'&gt;y&lt;/i&gt;<br\t/>"
           "&lt;a\ttitle=&quot;&lt;script&gt;&quot;\thref=&quot;http://x/javascript:&quot;&gt;z&lt;/a&gt;";
    QTest::newRow("tags the parser ignores") << "a<html\tonload=alert(1)>b</i>c<body\tonload=alert(1)>"
                                             << "a&lt;html\tonload=alert(1)>b&lt;/i>c&lt;body\tonload=alert(1)>";
    QTest::newRow("a comment that never ends") << "a<!--b" << "a&lt;!--b";
    QTest::newRow("script element") << "a<script>alert(1)</script>b" << "a&lt;script&gt;alert(1)&lt;/script&gt;b";
    QTest::newRow("script in capitals with attributes")
        << "a<SCRIPT\ttype=\"x\">alert('</scrip>')</Script\t>b"
        << "a&lt;SCRIPT\ttype=&quot;x&quot;&gt;alert('&lt;/scrip&gt;')&lt;/Script\t&gt;b";
    QTest::newRow("script never closed") << "a<script>alert(1)<br>\r\nb"
                                         << "a&lt;script&gt;alert(1)&lt;br&gt;\r\nb";
    QTest::newRow("iframe") << "a<iframe\tsrc=\"http://x/\"></iframe>b"
                            << "a&lt;iframe\tsrc=&quot;http://x/&quot;&gt;&lt;/iframe&gt;b";
    QTest::newRow("markup inside an iframe") << "<iframe><b>x</b></iframe>"
                                             << "&lt;iframe&gt;&lt;b&gt;x&lt;/b&gt;&lt;/iframe&gt;";
    QTest::newRow("object with its content")
        << "a<object\tdata=\"x.swf\"><param\tname=\"p\"></object>b"
        << "a&lt;object\tdata=&quot;x.swf&quot;&gt;&lt;param\tname=&quot;p&quot;&gt;&lt;/object&gt;b";
    QTest::newRow("embed") << "a<embed\tsrc=\"x.swf\">b</embed>c"
                           << "a&lt;embed\tsrc=&quot;x.swf&quot;&gt;b&lt;/embed>c";
    QTest::newRow("stray end tags") << "</script>a</iframe>" << "&lt;/script>a&lt;/iframe>";
    QTest::newRow("event attribute") << "<img\tsrc=\"x.bmp\"\tonerror=\"alert(1)\">"
                                     << "&lt;img\tsrc=&quot;x.bmp&quot;\tonerror=&quot;alert(1)&quot;&gt;";
    QTest::newRow("event attribute in capitals, unquoted") << "<b\tONMOUSEOVER=alert(1)>x</b>"
                                                           << "&lt;b\tONMOUSEOVER=alert(1)&gt;x&lt;/b&gt;";
    QTest::newRow("onclick on a listed element") << "<p\tonclick=\"alert(1)\">x</p>"
                                                 << "&lt;p\tonclick=&quot;alert(1)&quot;&gt;x&lt;/p&gt;";
    QTest::newRow("attributes parted by slashes") << "<img/src=\"x\"/onerror=alert(1)>"
                                                  << "&lt;img/src=&quot;x&quot;/onerror=alert(1)&gt;";
    QTest::newRow("a slash inside an unquoted value") << "<img\tsrc=x/onerror=y>" << "&lt;img\tsrc=x/onerror=y&gt;";
    QTest::newRow("javascript address") << "<a\thref=\"javascript:alert(1)\">x</a>"
                                        << "&lt;a\thref=&quot;javascript:alert(1)&quot;&gt;x&lt;/a&gt;";
    QTest::newRow("javascript address in references")
        << "<a\thref=\"&#106;ava&#x53;cript&colon;alert(1)\">x</a>"
        << "&lt;a\thref=&quot;&amp;#106;ava&amp;#x53;cript&amp;colon;alert(1)&quot;&gt;x&lt;/a&gt;";
    // Blanks and character references in an address don't hide its scheme: the javascript address
    // with blanks is escaped, and the one below reads as http and is kept.
    QTest::newRow("javascript address with blanks") << "<a\thref=\" java\tscript:alert(1)\">x</a>"
                                                    << "&lt;a\thref=&quot; java\tscript:alert(1)&quot;&gt;x&lt;/a&gt;";
    QTest::newRow("http address behind a tab reference")
        << "<a\thref=\" &#9;ht\ttp://x/\">x</a>" << "<a\thref=\" &#9;ht\ttp://x/\">x</a>";
    // "<!-->" ends the comment at once, so the script after it is still found and escaped.
    QTest::newRow("comment closed at once") << "<!--><script>alert(1)</script>"
                                            << "<!-->&lt;script&gt;alert(1)&lt;/script&gt;";
    QTest::newRow("comment start inside style")
        << "<style><!--</style><script>alert(1)</script>-->"
        << "&lt;style&gt;&lt;!--&lt;/style&gt;&lt;script&gt;alert(1)&lt;/script&gt;-->";
    QTest::newRow("markup inside style of an svg")
        << "<svg><style><img\tsrc=x\tonerror=alert(1)></style></svg>"
        << "&lt;svg&gt;&lt;style&gt;&lt;img\tsrc=x\tonerror=alert(1)&gt;&lt;/style&gt;&lt;/svg>";
    QTest::newRow("template") << "<template><b>x</b></template>" << "&lt;template&gt;<b>x</b>&lt;/template>";
    QTest::newRow("markup inside a select") << "<select><b>x</b><xmp>y</xmp></select>"
                                            << "&lt;select&gt;<b>x</b>&lt;xmp&gt;y&lt;/xmp&gt;&lt;/select>";
    // The parser would abort on this one, read with MathML content in it.
    QTest::newRow("character data of a formula in a table")
        << "<table><math><mi><![CDATA[x]]>d" << "<table>&lt;math&gt;&lt;mi&gt;&lt;![CDATA[x]]&gt;d";
}

void TestExport::onlyListedMarkupKept()
{
    QFETCH(QString, html);
    QFETCH(QString, kept);
    // The sanitizer is given the icons folder, which is the only place pictures may point.
    QCOMPARE(ExportSanitizer(m_programDir + QStringLiteral("/icone")).withAllowedMarkupOnly(html), kept);
}

void TestExport::deepNestingEndsAsText_data()
{
    QTest::addColumn<QByteArray>("html");
    QTest::addColumn<QByteArray>("kept");

    // `units` times `unit`, which opens `opens` elements, after `prefix`,
    // which opens none: the units within the depth go out as `within`, the
    // rest of the line as `past`; the line after it opens nothing and stays.
    const auto row = [](const char *name, const QByteArray &prefix, const QByteArray &keptPrefix,
                        const QByteArray &unit, int opens, int units, const QByteArray &within,
                        const QByteArray &past) {
        // Integer division: with opens 2 and units equal to MaxDepth, unitsWithin is MaxDepth/2
        // and the rest go out as past.
        const int unitsWithin = std::min(units, HtmlNesting::MaxDepth / opens);
        const bool cut = units > unitsWithin;
        // When cut is true, the "fondo<br>" ending the long line is escaped too, while the next
        // line, "dopo<br>", always stays as markup.
        QTest::newRow(name) << prefix + unit.repeated(units) + "fondo<br>\r\ndopo<br>\r\n"
                            << keptPrefix + within.repeated(unitsWithin) + past.repeated(units - unitsWithin)
                                   + (cut ? "fondo&lt;br>\r\n" : "fondo<br>\r\n") + "dopo<br>\r\n";
    };
    constexpr int depth = HtmlNesting::MaxDepth;
    row("listed, as deep as allowed", {}, {}, "<i>", 1, depth, "<i>", {});
    // MaxDepth+1 units leave exactly one unit past the depth, written as "&lt;i>" with only the
    // '<' escaped.
    row("listed, one deeper", {}, {}, "<i>", 1, depth + 1, "<i>", "&lt;i>");
    row("listed, a hundred thousand", {}, {}, "<b>", 1, 100000, "<b>", "&lt;b>");
    // An unlisted element is escaped even within the depth, as "&lt;div&gt;"; past the depth only
    // its '<' is escaped.
    row("unlisted, a hundred thousand", {}, {}, "<div>", 1, 100000, "&lt;div&gt;", "&lt;div>");
    // End tags that close nothing, where a reader could take them for closing.
    row("end tag in a quoted value", {}, {}, "<font color=\"a></font>\">", 1, depth + 1,
        "<font color=\"a></font>\">", "&lt;font color=\"a>&lt;/font>\">");
    row("end tag in a comment", {}, {}, "<u><!-- > </u> -->", 1, depth + 1, "<u><!-- > </u> -->",
        "&lt;u>&lt;!-- > &lt;/u> -->");
    // "</span>" with a div still open closes neither, so each unit opens two levels and only
    // MaxDepth/2 units fit.
    row("end tag past another element", {}, {}, "<span><div></span>", 2, depth,
        "&lt;span&gt;&lt;div&gt;&lt;/span>", "&lt;span>&lt;div>&lt;/span>");
    // Text that a reader taking it for tags would end in an open quote, losing the markup after it.
    row("quote in a textarea", "<textarea><a title=\"</textarea>",
        "&lt;textarea&gt;&lt;a title=&quot;&lt;/textarea&gt;", "<b>", 1, depth + 1, "<b>", "&lt;b>");
    row("quote in a script that a comment holds open", "<script><!--<script></script><a title=\"</script>",
        "&lt;script&gt;&lt;!--&lt;script&gt;&lt;/script&gt;&lt;a title=&quot;&lt;/script&gt;", "<b>", 1,
        depth + 1, "<b>", "&lt;b>");
}

// A peer can send a line of many thousands nested elements. Past the depth,
// the rest of that line goes out as text and nothing of it is lost.
void TestExport::deepNestingEndsAsText()
{
    QFETCH(QByteArray, html);
    QFETCH(QByteArray, kept);
    const ExportSanitizer sanitizer(m_programDir + QStringLiteral("/icone"));
    // The rows are bytes, so the input is decoded from UTF-8 and the result encoded again before
    // the comparison.
    QCOMPARE(sanitizer.withAllowedMarkupOnly(QString::fromUtf8(html)).toUtf8(), kept);
}

// A full application is needed because MessageView is a widget that one case shows on screen.
QTEST_MAIN(TestExport)
#include "tst_export.moc"
