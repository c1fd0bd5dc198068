#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QJsonValue>
#include <QList>
#include <QString>

// The tables of cases in protocol/testdata, shared with the web client's
// codec tests so that both codecs answer the same lines the same way.
// Strings in the files are the bytes of their UTF-8.
namespace ProtocolCases {
// The named table of rows of the file; a file that cannot be read or
// parsed, or a table missing or empty, ends the test run.
QJsonArray table(const QString &fileName, const char *name);
QByteArray bytes(const QJsonValue &value);
QList<QByteArray> byteList(const QJsonValue &value);
} // namespace ProtocolCases
