#pragma once

#include <QByteArray>
#include <QList>

// Comma text: a list of strings carried in one line.
//
//   writing: items joined by ",", an item quoted ("...", inner quotes doubled)
//            when it holds a byte 1..32, a quote or a comma; a list of exactly
//            one empty item is written as "".
//   reading: bytes 1..32 separate items like commas do, except inside quotes;
//            a trailing comma adds one empty item.
namespace CommaText {
QByteArray write(const QList<QByteArray> &items);
QList<QByteArray> read(const QByteArray &text);

// The one-item form used to show a whole field as one line: the field between
// two double quotes, unescaped.
QByteArray quoted(const QByteArray &field);
} // namespace CommaText
