#pragma once

#include <QByteArray>
#include <QChar>
#include <QString>

// The text the history searches in, and the search syntax made from the
// user's words.
namespace HistoryText {

// What the full-text index marks a match with in a line's text; control
// characters, which searchable() never leaves in a text.
inline constexpr QChar MatchStart = QChar(0x01);
inline constexpr QChar MatchEnd = QChar(0x02);

// The searchable text of a body: its comma-text items joined by spaces, each
// markup tag taken for a space so that it neither hides nor joins words.
QString searchable(const QByteArray &body);

// The full-text query for the user's words: each word quoted (never read as
// query syntax) and taken as a prefix, all of them required. Empty when no
// word holds a letter or a digit.
QString matchQuery(const QString &userText);

// A searchable text with the index's match markers, as HTML with <mark>.
QString markedHtml(const QString &text);

} // namespace HistoryText
