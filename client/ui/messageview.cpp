#include "messageview.h"

#include "conversation.h"

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QPointer>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextDocumentFragment>
#include <QUrl>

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
    const QStringList lines = Conversation::messageLines(prefix, body);
    m_memoMessages += lines;
    if (m_pageOutdated || document()->isEmpty())
        renderWholePage();
    else
        appendToPage(document(), lines);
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

void MessageView::clearView()
{
    clear();
    emit viewTextChanged();
}

bool MessageView::hasViewText() const
{
    return !document()->isEmpty();
}

QString MessageView::selectAllPlainText()
{
    selectAll();
    const QString text = textCursor().selection().toPlainText();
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
    appendToPage(page, m_memoMessages);
    // The first page belongs to the view's text control, which deletes it;
    // the later ones are ours.
    const QPointer<QTextDocument> previous = document();
    setDocument(page);
    if (previous && previous->parent() == this)
        delete previous;
    m_pageOutdated = false;
}

void MessageView::appendToPage(QTextDocument *page, const QStringList &lines)
{
    // Each store line becomes a block of its own, in place of the "<br>" that
    // ends it in the page: the page reads the same, and adding a line lays out
    // only that line instead of one paragraph holding the whole conversation.
    const QString head = Conversation::viewPageHead(m_fontFamily, m_pointSize);
    static const QString fontEnd = QStringLiteral("</font>");

    QTextCursor cursor(page);
    cursor.movePosition(QTextCursor::End);
    cursor.beginEditBlock();
    bool firstOfPage = page->isEmpty();
    for (const QString &line : lines) {
        if (!firstOfPage)
            cursor.insertBlock();
        firstOfPage = false;
        insertLine(cursor, head + Conversation::lineToHtml(line, m_memoIcone) + fontEnd);
    }
    cursor.endEditBlock();
}

void MessageView::insertLine(QTextCursor &cursor, const QString &html)
{
    // The HTML reader ties each picture to an object of the document, and
    // inserting one makes the document rescan all of itself. A line of one
    // plain paragraph (the usual case) is therefore copied in piece by piece
    // with free-standing pictures, which costs the same at any length of the
    // page; other markup (several paragraphs, lists, tables) goes in whole.
    QTextDocument line;
    line.setHtml(html);
    if (line.blockCount() != 1 || line.firstBlock().textList()) {
        cursor.insertFragment(QTextDocumentFragment(&line));
        return;
    }
    for (auto it = line.firstBlock().begin(); !it.atEnd(); ++it) {
        const QTextFragment piece = it.fragment();
        if (piece.charFormat().isImageFormat()) {
            QTextImageFormat picture = piece.charFormat().toImageFormat();
            picture.clearProperty(QTextFormat::ObjectIndex);
            for (int i = 0; i < piece.length(); ++i)
                cursor.insertImage(picture);
        } else {
            cursor.insertText(piece.text(), piece.charFormat());
        }
    }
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
