/*
 * Loads one named table of cases from a JSON file under PROTOCOL_TESTDATA and turns its strings
 * into bytes. A file that cannot be read, a document that is not an object, or a table that is
 * missing or empty ends the whole run through qFatal, not just one test.
 */
#include "protocolcases.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

namespace ProtocolCases {

QJsonArray table(const QString &fileName, const char *name)
{
    QFile file(QStringLiteral(PROTOCOL_TESTDATA "/") + fileName);
    if (!file.open(QIODevice::ReadOnly))
        qFatal("cannot read %s: %s", qPrintable(file.fileName()), qPrintable(file.errorString()));
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
    if (!document.isObject())
        qFatal("%s is not a JSON object: %s", qPrintable(file.fileName()), qPrintable(error.errorString()));
    // A missing key, or a value that is not an array, converts to an empty array, so both cases
    // end in the emptiness check below.
    const QJsonArray rows = document.object().value(QLatin1String(name)).toArray();
    if (rows.isEmpty())
        qFatal("%s has no cases in \"%s\"", qPrintable(file.fileName()), name);
    return rows;
}

QByteArray bytes(const QJsonValue &value)
{
    return value.toString().toUtf8();
}

QList<QByteArray> byteList(const QJsonValue &value)
{
    QList<QByteArray> list;
    for (const QJsonValue &item : value.toArray())
        list.append(bytes(item));
    return list;
}

} // namespace ProtocolCases
