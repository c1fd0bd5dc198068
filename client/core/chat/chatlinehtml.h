#pragma once

#include "chatline.h"

#include <QString>
#include <QStringList>

// The conversation store's lines for one ChatLine: the prefix in its markup
// on a line of its own, then the body's lines. The view's page and the
// export are both made from these store lines.
namespace ChatLineHtml {

// Whether a line of this kind is shown in a conversation; requests are shown in a box instead.
bool isShownInConversation(ChatLine::Kind kind);

// The prefix that introduces the line, with its markup; a line from before
// the connection (kept by the server, or a private message that waited)
// begins with its date and time.
QString prefix(const ChatLine &line);

// The store lines of `line`; a note is one separator line.
QStringList storeLines(const ChatLine &line);

// A store line of plain `text`, centred on a line of its own, that sets
// parts of a conversation apart.
QString separator(const QString &text);

} // namespace ChatLineHtml
