#include "messageview.h"

#include "conversation.h"

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QScrollBar>
#include <QTextCursor>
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
        appendToPage(lines);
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
    setHtml(Conversation::viewPage(m_fontFamily, m_pointSize,
                                   Conversation::ConversationToHtml(m_memoMessages, m_memoIcone)));
    m_pageOutdated = false;
}

void MessageView::appendToPage(const QStringList &lines)
{
    // The conversion works line by line, so the new lines' HTML added at the
    // end of the page gives the page a whole render would.
    QTextCursor end(document());
    end.movePosition(QTextCursor::End);
    end.insertHtml(Conversation::viewPageHead(m_fontFamily, m_pointSize)
                   + Conversation::ConversationToHtml(lines, m_memoIcone) + QStringLiteral("</font>"));
}

void MessageView::scrollToEnd()
{
    QScrollBar *bar = verticalScrollBar();
    bar->setValue(bar->maximum());
}

QVariant MessageView::loadResource(int type, const QUrl &name)
{
    // An empty (but not null) answer also keeps the document from falling
    // back to reading the file itself.
    const QVariant refused = QVariant(QByteArray());
    if (type != QTextDocument::ImageResource || m_memoIcone.pictureFolder().isEmpty())
        return refused;
    if (!name.scheme().isEmpty() && !name.isLocalFile())
        return refused;
    const QFileInfo file(name.isLocalFile() ? name.toLocalFile() : name.path());
    const QString folder = QDir(m_memoIcone.pictureFolder()).canonicalPath();
    if (!file.isAbsolute() || folder.isEmpty()
        || QFileInfo(file.canonicalFilePath()).path() != folder)
        return refused;
    const QImage image(file.canonicalFilePath());
    return image.isNull() ? refused : QVariant(image);
}
