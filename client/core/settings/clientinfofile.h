#pragma once

#include "clientsettings.h"

#include <QString>
#include <QStringList>

#include <optional>

// The settings file ClientInfo: one "Key=value" line per setting, CR LF line
// ends, UTF-8. Keys are found by name, never by position.
namespace ClientInfoFile {

QString path(const QString &programDir);

// Splits file contents into lines at CR LF, a lone CR or a lone LF. A line
// end at the very end of the text starts no further line.
QStringList splitLines(const QString &text);

// Replaces `lines` with the lines of the file. False when it cannot be read;
// `lines` is then left as it was.
bool read(const QString &filePath, QStringList &lines);

// Writes each line followed by CR LF. The file is replaced as a whole, so a
// failure or crash midway leaves the previous file in place.
bool write(const QString &filePath, const QStringList &lines);

// The value of the first line whose text before its first "=" equals `key`
// regardless of letter case; everything after that "=". An empty value
// counts as absent.
std::optional<QString> value(const QStringList &lines, QStringView key);

// Conversions of values read from the file; nullopt is a conversion error.
std::optional<int> toInteger(const QString &text);
// Any number (zero false, anything else true), or "True"/"False" in any case.
std::optional<bool> toBoolean(const QString &text);
// The message box text for a value that is not a whole number.
QString integerConversionError(const QString &text);

// The 19 lines that describe `settings`, in their fixed order.
QStringList lines(const ClientSettings &settings);

} // namespace ClientInfoFile
