/*
 * Converts between a list of byte strings and one comma-separated line, quoting items that hold
 * separator bytes, quotes or commas so that reading the written line gives the items back.
 */
#include "commatext.h"

namespace {

bool isSeparatorByte(char c)
{
    const auto u = static_cast<unsigned char>(c);
    // Byte 0 is not a separator, so zero bytes stay inside items.
    return u >= 1 && u <= 32;
}

bool needsQuotes(const QByteArray &item)
{
    for (const char c : item) {
        if (isSeparatorByte(c) || c == '"' || c == ',')
            return true;
    }
    return false;
}

} // namespace

namespace CommaText {

QByteArray write(const QList<QByteArray> &items)
{
    // Without this case a lone empty item would be written as nothing, which reads back as an
    // empty list.
    if (items.size() == 1 && items.first().isEmpty())
        return QByteArrayLiteral("\"\"");

    QByteArray text;
    for (qsizetype i = 0; i < items.size(); ++i) {
        if (i > 0)
            text += ',';
        const QByteArray &item = items.at(i);
        if (needsQuotes(item)) {
            text += '"';
            text += QByteArray(item).replace('"', QByteArrayLiteral("\"\""));
            text += '"';
        } else {
            text += item;
        }
    }
    return text;
}

QList<QByteArray> read(const QByteArray &text)
{
    QList<QByteArray> items;
    const qsizetype size = text.size();
    qsizetype pos = 0;
    auto skipSeparators = [&] {
        while (pos < size && isSeparatorByte(text.at(pos)))
            ++pos;
    };

    skipSeparators();
    while (pos < size) {
        QByteArray item;
        if (text.at(pos) == '"') {
            ++pos;
            bool closed = false;
            while (pos < size && !closed) {
                if (text.at(pos) != '"') {
                    item += text.at(pos++);
                } else if (pos + 1 < size && text.at(pos + 1) == '"') {
                    item += '"';
                    pos += 2;
                } else {
                    ++pos;
                    closed = true;
                }
            }
            // An unterminated quoted item keeps the rest of the text but its last byte.
            if (!closed)
                item.chop(1);
        } else {
            const qsizetype start = pos;
            while (pos < size && text.at(pos) != ',' && !isSeparatorByte(text.at(pos)))
                ++pos;
            item = text.mid(start, pos - start);
        }
        items.append(item);
        skipSeparators();
        if (pos < size && text.at(pos) == ',') {
            // Only a comma that is the very last byte adds the empty item: "a," reads as [a,
            // empty], but "a, " reads as [a], because the space after the comma is skipped first.
            if (pos == size - 1)
                items.append(QByteArray());
            ++pos;
            skipSeparators();
        }
    }
    return items;
}

QByteArray quoted(const QByteArray &field)
{
    // Inner quotes are not doubled here, unlike in write.
    return '"' + field + '"';
}

} // namespace CommaText
