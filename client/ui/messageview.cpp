#include "messageview.h"

#include "chatlinehtml.h"
#include "conversation.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QImage>
#include <QPointer>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextDocumentFragment>
#include <QUrl>

#include <algorithm>
#include <optional>

namespace {

// A run of one line: text in one format, or as many pictures as its length.
struct LinePiece
{
    QString text;
    QTextCharFormat format;
};
using LinePieces = QList<LinePiece>;

// A line read by the HTML reader: its pieces and the look of its paragraph
// (alignment, heading), which markup such as <center> or <h3> gives it.
struct ParsedLine
{
    LinePieces pieces;
    std::optional<QTextBlockFormat> paragraph; // none for a plain paragraph
};

// Writes store lines, converted to HTML, into a page in one font. The HTML
// reader ties each picture to an object of the document, and inserting one
// makes the document rescan all of itself; so a line that makes one plain
// paragraph (the usual case) is copied in piece by piece with free-standing
// pictures, which costs the same at any length of the page. Other markup
// (several paragraphs, lists, tables) goes in whole.
//
// Reading HTML is what a line costs most, so it is avoided where it can be:
// a line of plain text with only the conversion's own markup (hard spaces,
// line breaks, emoticon pictures) is cut into pieces here, in the formats
// the HTML reader gives those tokens in this font; other lines are read once
// per distinct HTML (the prefix lines repeat a lot).
class PageLineWriter
{
public:
    PageLineWriter(const QString &head, const EmoticonTable &table)
        : m_head(head)
    {
        for (const Emoticon &row : table.rows()) {
            if (row.picture.startsWith(QLatin1Char('<')))
                m_pictureTags << row.picture;
        }
    }

    // Starts a paragraph for the next line: a plain one, whatever the line
    // before made of its own.
    void breakLine(QTextCursor &cursor)
    {
        cursor.insertBlock();
        if (cursor.blockFormat() != QTextBlockFormat())
            cursor.setBlockFormat(QTextBlockFormat());
    }

    void insertLine(QTextCursor &cursor, const QString &lineHtml)
    {
        if (const std::optional<LinePieces> pieces = plainPieces(lineHtml)) {
            insertPieces(cursor, *pieces);
            return;
        }
        const QString html = m_head + lineHtml + fontEnd();
        auto cached = m_parsedLines.constFind(html);
        if (cached == m_parsedLines.cend()) {
            QTextDocument line;
            line.setHtml(html);
            if (line.blockCount() != 1 || line.firstBlock().textList()) {
                // The fragment's first paragraph joins the current block, which takes its look.
                cursor.setBlockFormat(paragraphLook(line.firstBlock()));
                cursor.insertFragment(QTextDocumentFragment(&line));
                return;
            }
            const QTextBlockFormat paragraph = paragraphLook(line.firstBlock());
            cached = m_parsedLines.insert(html, {blockPieces(line.firstBlock()),
                                                 paragraph.properties().isEmpty() ? std::nullopt
                                                                                  : std::optional(paragraph)});
        }
        if (cached->paragraph)
            cursor.setBlockFormat(*cached->paragraph);
        insertPieces(cursor, cached->pieces);
    }

private:
    static QString fontEnd() { return QStringLiteral("</font>"); }

    // A paragraph's format without its ties to objects (a list) of the document it was read into.
    static QTextBlockFormat paragraphLook(const QTextBlock &block)
    {
        QTextBlockFormat format = block.blockFormat();
        format.clearProperty(QTextFormat::ObjectIndex);
        return format;
    }

    static LinePieces blockPieces(const QTextBlock &block)
    {
        LinePieces pieces;
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            QTextCharFormat format = fragment.charFormat();
            // A picture is inserted free-standing, without the reader's object.
            format.clearProperty(QTextFormat::ObjectIndex);
            pieces.append({fragment.text(), format});
        }
        return pieces;
    }

    static void insertPieces(QTextCursor &cursor, const LinePieces &pieces)
    {
        for (const LinePiece &piece : pieces) {
            if (piece.format.isImageFormat()) {
                for (qsizetype i = 0; i < piece.text.size(); ++i)
                    cursor.insertImage(piece.format.toImageFormat());
            } else {
                cursor.insertText(piece.text, piece.format);
            }
        }
    }

    // The pieces of lineHtml when it is plain text with only the conversion's
    // own markup; nothing when it needs the HTML reader.
    std::optional<LinePieces> plainPieces(const QString &lineHtml)
    {
        static const QString hardSpace = QStringLiteral("&nbsp;<!>");
        static const QString lineBreak = QStringLiteral("<br>");

        LinePieces pieces;
        QString text;
        const auto endText = [&] {
            if (!text.isEmpty())
                pieces.append({text, tokenFormat(QStringLiteral("x"))});
            text.clear();
        };
        const QStringView rest(lineHtml);
        for (qsizetype i = 0; i < rest.size();) {
            const QChar c = rest.at(i);
            if (c == QLatin1Char('&')) {
                if (!rest.mid(i).startsWith(hardSpace))
                    return std::nullopt;
                text += QChar::Nbsp;
                i += hardSpace.size();
            } else if (c == QLatin1Char('<')) {
                if (rest.mid(i).startsWith(lineBreak)) {
                    text += QChar::LineSeparator;
                    i += lineBreak.size();
                    continue;
                }
                const auto tag = std::find_if(m_pictureTags.cbegin(), m_pictureTags.cend(),
                                              [&](const QString &t) { return rest.mid(i).startsWith(t); });
                if (tag == m_pictureTags.cend())
                    return std::nullopt;
                endText();
                pieces.append({QString(QChar::ObjectReplacementCharacter), tokenFormat(*tag)});
                i += tag->size();
            } else if (isPlainChar(c)) {
                text += c;
                ++i;
            } else {
                return std::nullopt;
            }
        }
        endText();
        return pieces;
    }

    // Characters the HTML reader keeps as they are: not white space, which it
    // folds, nor controls or the document's own marks.
    static bool isPlainChar(QChar c)
    {
        const char16_t u = c.unicode();
        return u >= 0x20 && !c.isSpace() && !(u >= 0xFDD0 && u <= 0xFDEF) && u < 0xFFF0;
    }

    // The format the HTML reader gives token (text, line break or picture)
    // in this page's font, read once.
    const QTextCharFormat &tokenFormat(const QString &token)
    {
        auto known = m_tokenFormats.constFind(token);
        if (known == m_tokenFormats.cend()) {
            QTextDocument sample;
            sample.setHtml(m_head + token + fontEnd());
            known = m_tokenFormats.insert(token, blockPieces(sample.firstBlock()).value(0).format);
        }
        return *known;
    }

    QString m_head;
    QStringList m_pictureTags;
    QHash<QString, QTextCharFormat> m_tokenFormats;
    QHash<QString, ParsedLine> m_parsedLines;
};

} // namespace

MessageView::MessageView(QWidget *parent)
    : QTextBrowser(parent)
    , m_fontFamily(font().family())
    , m_pointSize(font().pointSize())
{
    setObjectName(QStringLiteral("ViewerMessages"));
    setOpenLinks(false);
    setOpenExternalLinks(false);
    document()->setUndoRedoEnabled(false);
}

void MessageView::PrepareEmoticonTable(const QString &programDir)
{
    m_memoIcone.PrepareEmoticonTable(programDir);
}

void MessageView::AppendMessage(const QString &prefix, const QByteArray &body)
{
    appendStoreLines(Conversation::messageLines(prefix, body), Look::Plain);
}

void MessageView::AppendLine(const ChatLine &line)
{
    appendStoreLines(ChatLineHtml::storeLines(line), line.replayed ? Look::Grey : Look::Plain);
}

void MessageView::appendStoreLines(const QStringList &lines, Look look)
{
    const qsizetype first = m_memoMessages.size();
    m_memoMessages += lines;
    if (look == Look::Grey) {
        if (!m_greyLines.isEmpty() && m_greyLines.last().second == first)
            m_greyLines.last().second = m_memoMessages.size();
        else
            m_greyLines.append({first, m_memoMessages.size()});
    }
    if (m_pageOutdated || document()->isEmpty())
        renderWholePage();
    else
        appendToPage(document(), lines, look);
    scrollToEnd();
    emit viewTextChanged();
}

void MessageView::setPageFont(const QString &family, int pointSize)
{
    if (family == m_fontFamily && pointSize == m_pointSize)
        return;
    m_fontFamily = family;
    m_pointSize = pointSize;
    m_pageOutdated = true;
}

void MessageView::showHistory(const QList<ChatLine> &lines)
{
    m_historyLines.clear();
    for (const ChatLine &line : lines)
        m_historyLines += ChatLineHtml::storeLines(line);
    if (!m_historyLines.isEmpty())
        m_historyLines.append(ChatLineHtml::separator(QStringLiteral("— Cronologia —")));
    renderWholePage();
    scrollToEnd();
    emit viewTextChanged();
}

void MessageView::clearView()
{
    m_historyLines.clear();
    clear();
    emit viewTextChanged();
}

QTextCursor MessageView::conversationStart() const
{
    QTextCursor cursor(document());
    if (m_historyLines.isEmpty())
        return cursor;
    cursor.setPosition(document()->findBlockByNumber(int(m_historyLines.size())).position());
    return cursor;
}

bool MessageView::hasViewText() const
{
    return !document()->isEmpty();
}

QString MessageView::selectAllPlainText()
{
    QTextCursor selection = conversationStart();
    selection.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
    setTextCursor(selection);
    const QString text = selection.selection().toPlainText();
    scrollToEnd();
    return text;
}

void MessageView::renderWholePage()
{
    // The page is built apart and then handed over whole: the view lays out a
    // new document a screenful at a time, where the same lines inserted into
    // its current document would be laid out all at once.
    auto *page = new QTextDocument(this);
    page->setUndoRedoEnabled(false);
    appendToPage(page, m_historyLines, Look::Grey);
    qsizetype plainFrom = 0;
    for (const auto &[first, end] : std::as_const(m_greyLines)) {
        appendToPage(page, m_memoMessages.mid(plainFrom, first - plainFrom), Look::Plain);
        appendToPage(page, m_memoMessages.mid(first, end - first), Look::Grey);
        plainFrom = end;
    }
    appendToPage(page, m_memoMessages.mid(plainFrom), Look::Plain);
    // The first page belongs to the view's text control, which deletes it;
    // the later ones are ours.
    const QPointer<QTextDocument> previous = document();
    setDocument(page);
    if (previous && previous->parent() == this)
        delete previous;
    m_pageOutdated = false;
}

void MessageView::appendToPage(QTextDocument *page, const QStringList &lines, Look look)
{
    if (lines.isEmpty())
        return;
    // Each store line becomes a block of its own, in place of the "<br>" that
    // ends it in the page: the page reads the same, and adding a line lays out
    // only that line instead of one paragraph holding the whole conversation.
    PageLineWriter writer(Conversation::viewPageHead(m_fontFamily, m_pointSize), m_memoIcone);

    QTextCursor cursor(page);
    cursor.movePosition(QTextCursor::End);
    const int start = cursor.position();
    cursor.beginEditBlock();
    bool firstOfPage = page->isEmpty();
    for (const QString &line : lines) {
        if (!firstOfPage)
            writer.breakLine(cursor);
        firstOfPage = false;
        writer.insertLine(cursor, Conversation::lineToHtml(line, m_memoIcone));
    }
    if (look == Look::Grey) {
        // Lines from before this run or this connection are drawn grey, pictures and all.
        cursor.setPosition(start, QTextCursor::KeepAnchor);
        QTextCharFormat grey;
        grey.setForeground(QColor(Qt::gray));
        cursor.mergeCharFormat(grey);
    }
    cursor.endEditBlock();
}

void MessageView::scrollToEnd()
{
    QScrollBar *bar = verticalScrollBar();
    bar->setValue(bar->maximum());
}

QVariant MessageView::loadResource(int type, const QUrl &name)
{
    if (type != QTextDocument::ImageResource)
        return QVariant(QByteArray());

    // A refused picture still gets an image: given none, the document would
    // try to read the file by its name itself.
    static const QImage refused = [] {
        QImage blank(1, 1, QImage::Format_ARGB32);
        blank.fill(Qt::transparent);
        return blank;
    }();
    const QString folder = QDir(m_memoIcone.pictureFolder()).canonicalPath();
    if (m_memoIcone.pictureFolder().isEmpty() || folder.isEmpty()
        || !(name.scheme().isEmpty() || name.isLocalFile()))
        return refused;
    const QFileInfo file(name.isLocalFile() ? name.toLocalFile() : name.path());
    if (!file.isAbsolute() || QFileInfo(file.canonicalFilePath()).path() != folder)
        return refused;
    const QImage image(file.canonicalFilePath());
    return image.isNull() ? refused : image;
}
