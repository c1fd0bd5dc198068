/*
 * Tests that MessageView builds its page one message at a time and still matches, character by
 * character and in look, the page made from its whole store in one piece of HTML through
 * Conversation::viewPage and ConversationToHtml. looks and drawnGrey turn a QTextDocument into
 * lists and states that QCOMPARE can set side by side. prepare gives each view the emoticon folder
 * that initTestCase fills, the font that compareWithWholePage also uses, and a fixed size, and
 * each test calls it before appending. The other cases check clearView, replayed lines drawn grey,
 * scrolling to the end, pictures read only from icone, and links that open nothing.
 */
#include <QTest>

#include "chatline.h"
#include "commatext.h"
#include "conversation.h"
#include "messageview.h"

#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QScopeGuard>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextDocument>

#include <algorithm>
#include <optional>

namespace {

// One call of AppendMessage: the HTML prefix shown before the line and the raw body bytes, which
// in the test data are comma text such as "a","b".
struct Message
{
    QString prefix;
    QByteArray body;
};

// A conversation touching every kind of line: markup, emoticons, an empty
// body, several body lines, an empty body line, a list.
const QList<Message> conversation{
    {QStringLiteral("<b>Connessione</b>:"), QByteArray("\"Benvenuto anna\"")},
    {QStringLiteral("<b>anna</b> > "), QByteArray("\"ciao a tutti :)\",\"un caffè? :caffè\"")},
    {QStringLiteral("<b>bruno</b> > "), QByteArray()},
    {QStringLiteral("<b>bruno</b> > "), QByteArray("\"<i>corsivo</i>  e :D\",,fine")},
    {QString(), QByteArray("\"\"")},
    {QStringLiteral("<b>anna</b> > "), QByteArray(":bomba")},
    {QStringLiteral("<b>bruno</b> > "), QByteArray("<ul><li>uno</li><li>due</li></ul>")},
    {QStringLiteral("<b>anna</b> > "), QByteArray("<b>fine")},
};

// Every character of a document with what decides its look: line and
// paragraph breaks alike become "\n", others carry their font, weight,
// slant, size step, picture, and their paragraph's alignment and heading.
QStringList looks(const QTextDocument &document)
{
    // One entry per character, so a difference in a single character shows as a single differing
    // entry in the QCOMPARE output.
    QStringList chars;
    for (QTextBlock block = document.firstBlock(); block.isValid(); block = block.next()) {
        // A break goes before every block but the first, so a document of N blocks gives N-1
        // breaks.
        if (block != document.firstBlock())
            chars << QStringLiteral("\n");
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment piece = it.fragment();
            const QTextCharFormat format = piece.charFormat();
            // For a bold character of the page font this reads " DejaVu Sans w700 i0 s0 ..." with
            // the alignment and heading level at the end; every field is printed even when unset,
            // so an unset value and a set default still compare as different text.
            const QString look = QStringLiteral(" %1 w%2 i%3 s%4 %5 a%6 h%7")
                                     .arg(format.fontFamilies().toStringList().join(QLatin1Char('/')))
                                     .arg(format.fontWeight())
                                     .arg(format.fontItalic())
                                     .arg(format.property(QTextFormat::FontSizeAdjustment).toInt())
                                     .arg(format.isImageFormat() ? format.toImageFormat().name() : QString())
                                     .arg(int(block.blockFormat().alignment()))
                                     .arg(block.blockFormat().headingLevel());
            // A typed <br> is stored as QChar::LineSeparator inside one block, so mapping it to
            // the same "\n" as a block break lets one render use a line break where the other
            // starts a new paragraph.
            for (const QChar c : piece.text())
                chars << (c == QChar::LineSeparator ? QStringLiteral("\n") : c + look);
        }
    }
    return chars;
}

// Whether every piece of the paragraph, pictures included, is drawn grey
// (true), none is (false), or some are (nothing).
std::optional<bool> drawnGrey(const QTextBlock &block)
{
    // Stays empty until the first fragment, so the first piece sets the state the others must
    // match.
    std::optional<bool> grey;
    for (auto it = block.begin(); !it.atEnd(); ++it) {
        const QBrush foreground = it.fragment().charFormat().foreground();
        // A piece with no brush set counts as not grey, even if it is drawn grey by default.
        const bool pieceGrey = foreground.style() != Qt::NoBrush && foreground.color().rgb() == QColor(Qt::gray).rgb();
        // One piece that differs from the ones before it makes the paragraph mixed, at once.
        if (grey && *grey != pieceGrey)
            return std::nullopt;
        grey = pieceGrey;
    }
    // A paragraph with no fragments, such as an empty line, counts as not grey.
    return grey.value_or(false);
}

// A public line of `sender`; `replayed` when the server kept it from before the connection.
ChatLine publicLine(const QString &sender, const QByteArray &body, bool replayed)
{
    // ChatLine::now stamps the line with the current time; replayed is set after it is built.
    ChatLine line = ChatLine::now(ChatLine::Kind::Chat, {}, sender, QStringLiteral("anna"), body);
    line.replayed = replayed;
    return line;
}

// Receives the addresses handed to the desktop, which the view must never do.
class UrlCatcher : public QObject
{
    Q_OBJECT
public:
    // Every address the desktop was asked to open, in order; the link test expects it to stay
    // empty.
    QList<QUrl> opened;
public slots:
    // A slot, so QDesktopServices can call it by the name "open" given to setUrlHandler.
    void open(const QUrl &url) { opened << url; }
};

} // namespace

// The test class; initTestCase writes the picture files once, and each test builds its own views.
class TestMessageView : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void appendedPageEqualsWholeRender();
    void fontChangeRendersWholePage();
    void lineLooksAsInWholePage_data();
    void lineLooksAsInWholePage();
    void paragraphMarkupShapesOnlyItsLine();
    void clearViewKeepsStore();
    void linesFromBeforeTheConnectionAreGrey();
    void scrolledToEndAfterAppend();
    void loadsPicturesOnlyFromIcone_data();
    void loadsPicturesOnlyFromIcone();
    void refusedPictureNotReadByDocument();
    void linksAreNotFollowed();

private:
    // Root of every file the tests write; QTemporaryDir removes it with its contents when the
    // object is destroyed.
    QTemporaryDir m_root;
    // The folder given to PrepareEmoticonTable; initTestCase puts four 19x19 pictures in its icone
    // subfolder.
    QString m_programDir;
    // A picture of the same 19x19 size kept outside icone, so a 19x19 result means it was read and
    // a 1x1 result means it was refused.
    QString m_outsidePicture;

    void prepare(MessageView &view) const;
    static void append(MessageView &view, const QList<Message> &messages);
    static void compareWithWholePage(const MessageView &view);
};

void TestMessageView::initTestCase()
{
    QVERIFY(m_root.isValid());
    m_programDir = m_root.path() + QStringLiteral("/programma");
    QVERIFY(QDir().mkpath(m_programDir + QStringLiteral("/icone")));
    // A 19x19 picture, so a loaded file is easy to tell from the 1x1 blank image given for a
    // refused one.
    QImage picture(19, 19, QImage::Format_RGB32);
    picture.fill(Qt::yellow);
    // One name has an accent, to check that a non-ASCII file name in icone is found.
    for (const QString name : {"icona9", "caffè", "icona11", "icona5"})
        QVERIFY(picture.save(m_programDir + QStringLiteral("/icone/") + name + QStringLiteral(".bmp")));
    // Saved in the root, a level above the program folder and so outside icone.
    m_outsidePicture = m_root.path() + QStringLiteral("/segreto.bmp");
    QVERIFY(picture.save(m_outsidePicture));
}

void TestMessageView::prepare(MessageView &view) const
{
    // Each view reads its emoticons from the temporary program folder, never from a real install.
    view.PrepareEmoticonTable(m_programDir);
    // The same family and size that compareWithWholePage passes to viewPage, so both pages start
    // from one font.
    view.setPageFont(QStringLiteral("DejaVu Sans"), 10);
    // A fixed size keeps the layout, and so the scroll range, the same from run to run.
    view.resize(400, 200);
}

void TestMessageView::append(MessageView &view, const QList<Message> &messages)
{
    // One AppendMessage per message, in list order, as the messages arrive in use.
    for (const Message &message : messages)
        view.AppendMessage(message.prefix, message.body);
}

// Checks that view reads as the page built from its whole store in one piece
// of HTML, less the last line's break, which the view does not show.
void TestMessageView::compareWithWholePage(const MessageView &view)
{
    // The reference comes from the view's store (MemoMessages and MemoIcone), not from its
    // document, so it checks the piece-by-piece render against a render done in one go.
    QTextDocument page;
    page.setHtml(Conversation::viewPage(QStringLiteral("DejaVu Sans"), 10,
                                        Conversation::ConversationToHtml(view.MemoMessages(), view.MemoIcone())));
    // The page's plain text ends with the last line's break, which the view lacks; chopped(1)
    // removes that one character.
    QCOMPARE(view.toPlainText(), page.toPlainText().chopped(1));
    QStringList pageLooks = looks(page);
    // takeLast is checked rather than just dropped, so a page that does not end in a break fails
    // here instead of losing its last real character.
    QCOMPARE(pageLooks.takeLast(), QStringLiteral("\n"));
    QCOMPARE(looks(*view.document()), pageLooks);
}

void TestMessageView::appendedPageEqualsWholeRender()
{
    // Built by appending every message in turn.
    MessageView appended;
    prepare(appended);
    append(appended, conversation);

    // Cleared before the last message, this view renders the whole store at once.
    MessageView rerendered;
    // Built the other way: clearView before the last message makes the next append render the
    // whole store at once.
    prepare(rerendered);
    append(rerendered, conversation.mid(0, conversation.size() - 1));
    rerendered.clearView();
    append(rerendered, {conversation.last()});

    // clearView empties only the display, so both stores hold the same entries.
    QCOMPARE(rerendered.MemoMessages(), appended.MemoMessages());
    // Both renders must give the same document HTML, not just the same visible text.
    QCOMPARE(appended.document()->toHtml(), rerendered.document()->toHtml());

    // Both read as the page built from the whole store.
    compareWithWholePage(appended);
    // A QCOMPARE inside compareWithWholePage returns only from that helper, so the test stops here
    // by hand.
    if (QTest::currentTestFailed())
        return;
    // Markup is dropped from the prefix and the first body line starts on a new line under it.
    QVERIFY(appended.toPlainText().contains(QStringLiteral("anna > \nciao a tutti")));
}

void TestMessageView::fontChangeRendersWholePage()
{
    MessageView view;
    prepare(view);
    append(view, conversation.mid(0, 2));
    // The font changes after two messages; the lines appended before it must take the new font
    // too.
    view.setPageFont(QStringLiteral("DejaVu Serif"), 14);
    append(view, conversation.mid(2));

    MessageView reference;
    prepare(reference);
    reference.setPageFont(QStringLiteral("DejaVu Serif"), 14);
    append(reference, conversation);

    // Equal HTML to a view that had the new font from the start shows that the font change rebuilt
    // the earlier lines.
    QCOMPARE(view.document()->toHtml(), reference.document()->toHtml());
}

void TestMessageView::lineLooksAsInWholePage_data()
{
    // Lines of plain text and emoticons are cut into pieces without the HTML
    // reader; these sit on the border of what that may take.
    QTest::addColumn<QByteArray>("body");

    // Runs of spaces must keep their count, at the ends as well as in the middle.
    QTest::newRow("runs of spaces at both ends") << QByteArray("\"   a  b   \"");
    // Emoticon codes with no text between them.
    QTest::newRow("pictures side by side") << QByteArray(":):D:caffè:bomba");
    // Text that starts with a colon but matches no picture must stay as typed.
    QTest::newRow("code without picture") << QByteArray("\"ok :ok :Cell\"");
    QTest::newRow("accents and symbols") << QByteArray("\"perché € > 3 ; ' ~\"");
    // The tag is typed in both cases and must give a line break either way.
    QTest::newRow("typed line break") << QByteArray("a<br>b<BR>c");
    // A typed &nbsp; entity among other text.
    QTest::newRow("typed hard space") << QByteArray("a&nbsp;<!>b&nbsp;c");
    // Typed entities, one of them a lone & with nothing after it.
    QTest::newRow("entities") << QByteArray("\"&amp; &lt;b&gt; &#65; &\"");
    QTest::newRow("tab") << QByteArray("\"a\tb\"");
    // Control and special space characters sent inside a quoted body line.
    QTest::newRow("carriage return") << QByteArray("\"a\rb\"");
    QTest::newRow("line separator") << QByteArray("\"a\u2028b\"");
    QTest::newRow("other spaces") << QByteArray("\"a\u00a0b\u3000c\"");
    // U+FFFC is the character QTextDocument uses to hold an image, here typed as text.
    QTest::newRow("object mark") << QByteArray("\"a\uFFFCb\"");
}

void TestMessageView::lineLooksAsInWholePage()
{
    QFETCH(QByteArray, body);

    MessageView view;
    prepare(view);
    // The same body twice, so a line at the start of the page and a line after another one are
    // both compared.
    append(view, {{QStringLiteral("anna:"), body}, {QStringLiteral("anna:"), body}});
    compareWithWholePage(view);
}

// Markup typed into a line that shapes a paragraph takes effect there and
// does not carry into the lines after it.
void TestMessageView::paragraphMarkupShapesOnlyItsLine()
{
    MessageView view;
    prepare(view);
    append(view, {{QStringLiteral("anna:"), QByteArray("<center>uno</center>due")},
                  {QStringLiteral("anna:"), QByteArray("<h3>titolo</h3>")},
                  {QStringLiteral("anna:"), QByteArray("dopo")}});
    // find returns the first match, and the block under that cursor gives the paragraph's format.
    const auto paragraph = [&view](const QString &text) {
        return view.document()->find(text).block().blockFormat();
    };
    QVERIFY(paragraph(QStringLiteral("uno")).alignment().testFlag(Qt::AlignHCenter));
    // "due" follows </center> inside the same body, so the centring must end with its tag.
    QVERIFY(!paragraph(QStringLiteral("due")).alignment().testFlag(Qt::AlignHCenter));
    QCOMPARE(paragraph(QStringLiteral("titolo")).headingLevel(), 3);
    // The line after the heading line must be a plain paragraph again.
    QCOMPARE(paragraph(QStringLiteral("dopo")).headingLevel(), 0);
    QVERIFY(!paragraph(QStringLiteral("dopo")).alignment().testFlag(Qt::AlignHCenter));
}

void TestMessageView::clearViewKeepsStore()
{
    MessageView view;
    prepare(view);
    // Counts the viewTextChanged signals; after two appends it stands at 2, so each append emits
    // it once.
    QSignalSpy changed(&view, &MessageView::viewTextChanged);
    QVERIFY(!view.hasViewText());

    append(view, conversation.mid(0, 2));
    QVERIFY(view.hasViewText());
    QCOMPARE(changed.count(), 2);

    // Emits the signal once more, making 3, and leaves the view empty.
    view.clearView();
    QVERIFY(!view.hasViewText());
    QCOMPARE(changed.count(), 3);
    // Five entries after two messages fits one entry per prefix and per body line: 1+1 for the
    // first message and 1+2 for the second.
    QCOMPARE(view.MemoMessages().size(), 5);

    // After clearView the next append renders the whole store again, not only the new message.
    append(view, {conversation.at(2)});
    QVERIFY(view.hasViewText());
    QCOMPARE(changed.count(), 4);
    // Six blocks: 2 for the first message, 3 for the second and 1 for the third, whose body is
    // empty.
    QCOMPARE(view.document()->blockCount(), 6);
    QVERIFY(view.toPlainText().startsWith(QStringLiteral("Connessione:\nBenvenuto anna")));
}

void TestMessageView::linesFromBeforeTheConnectionAreGrey()
{
    // The heading of the lines kept from before the connection, marked replayed like those lines.
    ChatLine heading = ChatLine::now(ChatLine::Kind::ScrollbackNote, {}, {}, QStringLiteral("anna"),
                                     QByteArray("— Mentre eri via —"));
    heading.replayed = true;
    MessageView view;
    prepare(view);
    // Live lines come both before and after the replayed ones, so a grey state that leaks into the
    // next line would show up.
    view.AppendLine(publicLine(QStringLiteral("bruno"), "\"prima del vivo\"", false));
    view.AppendLine(heading);
    view.AppendLine(publicLine(QStringLiteral("carla"), "\"tenuta :)\",\"su due righe\"", true));
    view.AppendLine(publicLine(QStringLiteral("carla"), "\"tenuta anche questa\"", true));
    view.AppendLine(publicLine(QStringLiteral("bruno"), "\"dal vivo :)\"", false));

    // As appended, as the whole page rebuilt for a new font, and as rebuilt after "Cancella tutto".
    const auto check = [&view] {
        // Single words: the view's spaces are hard ones.
        const QStringList fromBefore{QStringLiteral("Mentre"), QStringLiteral("carla"), QStringLiteral("tenuta"),
                                     QStringLiteral("righe")};
        // A block must be grey exactly when it holds a marker word; the prefix line of a replayed
        // message counts through its sender's name.
        for (QTextBlock block = view.document()->firstBlock(); block.isValid(); block = block.next()) {
            const bool grey = std::any_of(fromBefore.cbegin(), fromBefore.cend(),
                                          [&](const QString &marker) { return block.text().contains(marker); });
            // A mixed paragraph gives nullopt, which equals neither true nor false, so mixed
            // colouring fails here too.
            QVERIFY2(drawnGrey(block) == grey, qPrintable(block.text()));
        }
    };
    // Checked three times: after plain appends, after the font change rebuilds the page, and after
    // clearView makes the next append render the store again.
    check();
    view.setPageFont(QStringLiteral("DejaVu Serif"), 14);
    view.AppendLine(publicLine(QStringLiteral("bruno"), "\"dopo il cambio\"", false));
    check();
    view.clearView();
    view.AppendLine(publicLine(QStringLiteral("bruno"), "\"dopo Cancella tutto\"", false));
    check();
    // The replayed line is still on show after clearView, because the next append rebuilt it from
    // the store.
    QVERIFY(view.toPlainText().contains(QStringLiteral("tenuta")));
}

void TestMessageView::scrolledToEndAfterAppend()
{
    MessageView view;
    prepare(view);
    // Shown and exposed so the view has a real viewport and the scroll bar a real range.
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    // Sixty short lines overflow the 200-pixel height; the bar must sit at its end after each one,
    // not only after the last.
    for (int i = 0; i < 60; ++i) {
        view.AppendMessage(QStringLiteral("<b>anna</b> > "), QByteArray::number(i));
        QScrollBar *bar = view.verticalScrollBar();
        QCOMPARE(bar->value(), bar->maximum());
    }
    // Proves the page did overflow; with no overflow, value and maximum would both be 0 and every
    // check above would pass.
    QVERIFY(view.verticalScrollBar()->maximum() > 0);
}

void TestMessageView::loadsPicturesOnlyFromIcone_data()
{
    QTest::addColumn<QString>("name"); // %P stands for the program folder
    QTest::addColumn<bool>("loaded");

    // Files directly in icone, by plain path, by accented name and by file address, must load.
    QTest::newRow("picture in icone") << "%P/icone/icona9.bmp" << true;
    QTest::newRow("accented name in icone") << "%P/icone/caffè.bmp" << true;
    QTest::newRow("file address in icone") << "file://%P/icone/icona11.bmp" << true;
    // Paths that end outside icone, by a plain path or by climbing out with "..", must be refused.
    QTest::newRow("picture outside icone") << "%P/../segreto.bmp" << false;
    QTest::newRow("climbing out of icone") << "%P/icone/../../segreto.bmp" << false;
    QTest::newRow("file address outside") << "file://%P/../segreto.bmp" << false;
    // A relative name, a web address and a data address are refused as well.
    QTest::newRow("relative name") << "segreto.bmp" << false;
    QTest::newRow("web address") << "http://127.0.0.1:1/icona9.bmp" << false;
    QTest::newRow("data address") << "data:image/bmp;base64,Qk0=" << false;
}

void TestMessageView::loadsPicturesOnlyFromIcone()
{
    QFETCH(QString, name);
    QFETCH(bool, loaded);

    MessageView view;
    prepare(view);
    // %P is replaced with the absolute program folder before the address is built.
    const QUrl url(name.replace(QStringLiteral("%P"), m_programDir));
    // Calls the view's resource loader directly, without a document in between.
    const QVariant resource = view.loadResource(QTextDocument::ImageResource, url);
    // A refused picture is a blank stand-in, so that the document does not
    // read the file by its name instead.
    const QImage image = resource.value<QImage>();
    QVERIFY(!image.isNull());
    // The 19x19 size means the file was read; a refused one comes back as a 1x1 image, never as a
    // null one.
    QCOMPARE(image.size(), loaded ? QSize(19, 19) : QSize(1, 1));
}

void TestMessageView::refusedPictureNotReadByDocument()
{
    MessageView view;
    prepare(view);
    // The body's first line holds an img tag aimed at the picture outside icone, the second an
    // emoticon code.
    view.AppendMessage(QStringLiteral("<b>x</b> > "),
                       CommaText::write({"<img\tsrc=\"" + m_outsidePicture.toUtf8() + "\">", ":)"}));
    // Shown so that layout makes the document ask for its images.
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));

    // The document's resource for the outside address is the 1x1 blank image, so it never read the
    // file itself.
    const QVariant outside = view.document()->resource(QTextDocument::ImageResource, QUrl(m_outsidePicture));
    QCOMPARE(outside.value<QImage>().size(), QSize(1, 1));
    // The emoticon's picture from icone is held at full size, so real pictures still load beside
    // the refused one.
    const QVariant inside = view.document()->resource(
        QTextDocument::ImageResource, QUrl(m_programDir + QStringLiteral("/icone/icona9.bmp")));
    QCOMPARE(inside.value<QImage>().size(), QSize(19, 19));
}

void TestMessageView::linksAreNotFollowed()
{
    UrlCatcher catcher;
    // With handlers for file and http, any QDesktopServices::openUrl call on these schemes reaches
    // catcher instead of the desktop.
    const QStringList schemes{"file", "http"};
    for (const QString &scheme : schemes)
        QDesktopServices::setUrlHandler(scheme, &catcher, "open");
    // The guard removes the handlers even when a QVERIFY below returns early, so later tests get
    // the normal handlers.
    const auto unsetHandlers = qScopeGuard([&] {
        for (const QString &scheme : schemes)
            QDesktopServices::unsetUrlHandler(scheme);
    });

    MessageView view;
    prepare(view);
    view.AppendMessage(QStringLiteral("<b>x</b> > "),
                       CommaText::write({"<a\thref=\"file:///etc/hosts\">LOCALE</a>",
                                         "<a\thref=\"http://127.0.0.1:1/\">RETE</a>"}));
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));

    // anchorClicked confirms that each click hit a link, so an empty catcher means the link was
    // not followed, not that it was missed.
    QSignalSpy clicked(&view, &QTextBrowser::anchorClicked);
    for (const QString word : {"LOCALE", "RETE"}) {
        QTextCursor cursor = view.document()->find(word);
        QVERIFY(!cursor.isNull());
        // Two characters into the word puts the cursor within the link text, away from its edges.
        cursor.setPosition(cursor.selectionStart() + 2);
        const QPoint inside = view.cursorRect(cursor).center();
        QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, inside);
    }
    QCOMPARE(clicked.count(), 2); // the clicks did land on the links
    // An empty source shows the browser did not navigate, and the text check below that the page
    // stayed.
    QVERIFY(view.source().isEmpty());
    QVERIFY(view.toPlainText().contains(QStringLiteral("LOCALE")));
    QVERIFY(catcher.opened.isEmpty());
}

QTEST_MAIN(TestMessageView)
#include "tst_messageview.moc"
