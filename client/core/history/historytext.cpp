/*
 * Prepares history text for full-text search. searchable() flattens a comma-text body into one
 * line with tags and control characters blanked. matchQuery() turns the user's words into quoted
 * prefix terms. markedHtml() turns a marked result into HTML.
 */
#include "historytext.h"

#include <QList>
#include <QRegularExpression>
#include <QStringList>

#include <algorithm>

#include "commatext.h"

QString HistoryText::searchable(const QByteArray &body)
{
    static const QRegularExpression tag(QStringLiteral("<[^<>]*>"));
    QStringList items;
    for (const QByteArray &item : CommaText::read(body))
        items << QString::fromUtf8(item);
    QString text = items.join(QLatin1Char(' ')).replace(tag, QStringLiteral(" "));
    for (QChar &c : text) {
        // Blanking every character below 0x20 keeps MatchStart and MatchEnd out of stored text, so
        // any markers in a result come only from the index.
        if (c.unicode() < 0x20)
            c = QLatin1Char(' ');
    }
    return text.simplified();
}

QString HistoryText::matchQuery(const QString &userText)
{
    QStringList terms;
    for (QString word : userText.simplified().split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        if (std::none_of(word.cbegin(), word.cend(), [](QChar c) { return c.isLetterOrNumber(); }))
            continue;
        word.replace(QLatin1Char('"'), QStringLiteral("\"\""));
        terms << QLatin1Char('"') + word + QStringLiteral("\"*");
    }
    return terms.join(QLatin1Char(' '));
}

QString HistoryText::markedHtml(const QString &text)
{
    return text.toHtmlEscaped()
        .replace(MatchStart, QStringLiteral("<mark>"))
        .replace(MatchEnd, QStringLiteral("</mark>"));
}
