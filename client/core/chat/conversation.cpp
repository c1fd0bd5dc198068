/*
 * Holds a conversation as store lines and turns them into the message view's HTML. messageLines
 * produces the lines for one message. ConversationToHtml converts a whole store, and lineToHtml
 * converts one line the same way minus the line end. viewPage wraps the converted store between
 * the font head and a tail that ends in a named anchor.
 */
#include "conversation.h"

#include "commatext.h"
#include "emoticontable.h"

namespace Conversation {

QStringList messageLines(const QString &prefix, const QByteArray &body)
{
    // The prefix always comes first, so the list is never empty and last() is valid. For a body
    // with no items, the result is just the prefix followed by " <br>".
    QStringList lines{prefix};
    for (const QByteArray &item : CommaText::read(body))
        lines.append(QString::fromUtf8(item));
    lines.last() += QStringLiteral(" <br>");
    return lines;
}

namespace {

// Spaces become non-breaking; the empty comment keeps a run of them from
// collapsing into one.
QString withHardSpaces(QString line)
{
    // Every space is replaced, so "a  b" becomes "a&nbsp;<!>&nbsp;<!>b".
    return line.replace(QLatin1Char(' '), QStringLiteral("&nbsp;<!>"));
}

} // namespace

QString ConversationToHtml(const QStringList &lines, const EmoticonTable &table)
{
    QString html;
    for (const QString &line : lines)
        html += withHardSpaces(line) + QStringLiteral("<br>\r\n");
    // Emoticon codes are replaced only after the spaces have been turned into markup, and over the
    // whole page at once.
    return table.replaceCodes(html);
}

QString lineToHtml(const QString &line, const EmoticonTable &table)
{
    return table.replaceCodes(withHardSpaces(line));
}

QString viewPageHead(const QString &fontFamily, int pointSize)
{
    // For example, a pointSize of 12 gives size="7".
    return QStringLiteral("<font face=\"%1\" size=\"%2\">").arg(fontFamily, QString::number(pointSize - 5));
}

QString viewPageTail()
{
    return QStringLiteral("</font><A NAME=\"") + endAnchor() + QStringLiteral("\"></a>");
}

QString endAnchor()
{
    return QStringLiteral("FINEPAGINA");
}

QString viewPage(const QString &fontFamily, int pointSize, const QString &conversationHtml)
{
    return viewPageHead(fontFamily, pointSize) + conversationHtml + viewPageTail();
}

} // namespace Conversation
