#pragma once

#include "chatline.h"

#include <QDate>
#include <QString>

#include <optional>

// What the history is asked in a search, and the lines it answers with.

struct HistoryQuery
{
    // The user's words; every one must be in a line, each as the start of a
    // word, accents aside. Empty: every line within the other limits.
    QString text;
    // Only this conversation ("" = the public chat); none: all of them.
    std::optional<QString> conversation;
    // Local dates, both included; a null date leaves that side open.
    QDate from;
    QDate to;
    int limit = 100;
    int offset = 0;
};

struct StoredLine
{
    qint64 id = 0;
    // As it was shown, its time in local time. The private chat it came
    // through is not kept (chat ids last one run): `chat` is ServerChat.
    ChatLine line;
    bool inPrivateWindow = false;
    // The line's searchable text (the body's lines joined by spaces, without
    // markup) as HTML, the words a search matched inside <mark>...</mark>.
    QString matchedText;
};
