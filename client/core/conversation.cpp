/*
 * Builds the chat view's HTML: a message becomes a prefix line plus one line per comma-text item
 * of its body, each line gets hard spaces and a break, emoticon codes become pictures, and the
 * page wraps it all in a font element that ends at the anchor endAnchor() names.
 */
#include "conversation.h"

#include "commatext.h"
#include "emoticontable.h"

namespace Conversation {

QStringList messageLines(const QString &prefix, const QByteArray &body)
{
    QStringList lines{prefix};
    for (const QByteArray &item : CommaText::read(body))
        lines.append(QString::fromUtf8(item));
    // The break goes on the last line only; when the body yields no items, that is the prefix
    // line.
    lines.last() += QStringLiteral(" <br>");
    return lines;
}

QString ConversationToHtml(const QStringList &lines, const EmoticonTable &table)
{
    static const QString space = QStringLiteral(" ");
    static const QString hardSpace = QStringLiteral("&nbsp;<!>");
    static const QString lineEnd = QStringLiteral("<br>\r\n");

    QString html;
    for (const QString &line : lines)
        html += QString(line).replace(space, hardSpace) + lineEnd;
    // Codes are replaced after the spaces, so the space inside an inserted image tag stays plain.
    return table.replaceCodes(html);
}

QString viewPageHead(const QString &fontFamily, int pointSize)
{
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
