/*
 * Reads and writes whole settings files and builds Italian error sentences; setError stores a text
 * only when the caller passed a pointer. read treats a missing file as empty and succeeds.
 */
#include "settingsfile.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>

namespace SettingsFile {

bool read(const QString &path, QByteArray &contents, QString *error)
{
    contents.clear();
    QFile file(path);
    // contents was cleared above, so a missing file yields empty contents.
    if (!file.exists())
        return true;
    if (file.open(QIODevice::ReadOnly))
        contents = file.readAll();
    // A failed open also sets the error, so it falls through to the message.
    if (file.error() == QFileDevice::NoError)
        return true;
    setError(error, QStringLiteral("Il file %1 non si può leggere: %2.")
                        .arg(QDir::toNativeSeparators(file.fileName()), file.errorString()));
    return false;
}

bool write(const QString &path, const QByteArray &contents, QString *error)
{
    QSaveFile file(path);
    // The && chain stops at the first failing step and commit is skipped; an uncommitted QSaveFile
    // leaves the old file in place.
    if (file.open(QIODevice::WriteOnly) && file.write(contents) == contents.size() && file.commit())
        return true;
    setError(error, QStringLiteral("Il file %1 non si può scrivere: %2.")
                        .arg(QDir::toNativeSeparators(file.fileName()), file.errorString()));
    return false;
}

void setError(QString *error, const QString &text)
{
    if (error)
        *error = text;
}

} // namespace SettingsFile
