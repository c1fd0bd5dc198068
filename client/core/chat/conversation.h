#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

class EmoticonTable;

// A chat window's conversation: an ever-growing list of lines that may hold
// markup, and its conversion to the HTML the message view shows.
namespace Conversation {

// The store lines one message adds: the prefix on its own line, then the
// body's comma text items (UTF-8), the last entry ending in " <br>".
QStringList messageLines(const QString &prefix, const QByteArray &body);

// Spaces become "&nbsp;<!>", each line ends in "<br>" and CR LF, then the
// emoticon codes become pictures. Markup in the lines is kept as it is.
QString ConversationToHtml(const QStringList &lines, const EmoticonTable &table);

// One line as ConversationToHtml converts it, without the "<br>" and CR LF
// that end it there. No code spans a line's end, so the conversion of a store
// is the concatenation of its lines' conversions, each followed by that end.
QString lineToHtml(const QString &line, const EmoticonTable &table);

// The opening font tag of the view page: face = family, size = pointSize - 5.
QString viewPageHead(const QString &fontFamily, int pointSize);

// What closes the view page: the font tag and the anchor at its end.
QString viewPageTail();

// The anchor at the end of the view page.
QString endAnchor();

// The whole view page around an already converted conversation.
QString viewPage(const QString &fontFamily, int pointSize, const QString &conversationHtml);

} // namespace Conversation
