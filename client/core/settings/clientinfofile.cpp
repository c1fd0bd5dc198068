/*
 * Reads, looks up and writes ClientInfo as a list of text lines. read decodes the file as UTF-8
 * and splits it with splitLines. value finds one key in those lines, and toInteger or toBoolean
 * converts what it returns. lines builds the full list from a ClientSettings, and write saves it.
 * No state is kept between calls; the list of lines is the only thing passed from one step to the
 * next.
 */
#include "clientinfofile.h"

#include <QDir>
#include <QFile>
#include <QLocale>
#include <QSaveFile>

#include <cmath>

namespace ClientInfoFile {

namespace {

QString boolText(bool value)
{
    // True is written "-1" and false "0". toBoolean reads both back because any nonzero number
    // counts as true: "-1" parses to -1.0, which gives true.
    return value ? QStringLiteral("-1") : QStringLiteral("0");
}

} // namespace

QString path(const QString &programDir)
{
    // QDir::filePath joins the name onto the folder, so "/x" gives "/x/ClientInfo".
    return QDir(programDir).filePath(QStringLiteral("ClientInfo"));
}

QStringList splitLines(const QString &text)
{
    QStringList result;
    qsizetype start = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c != u'\r' && c != u'\n')
            continue;
        // Trace of "a\r\nb\n": at the CR "a" is taken, the LF after it is skipped, and start moves
        // to "b"; at the final LF "b" is taken. "a\n\nb" gives "a", "", "b", and empty text gives
        // an empty list.
        result.append(text.mid(start, i - start));
        if (c == u'\r' && i + 1 < text.size() && text.at(i + 1) == u'\n')
            ++i;
        start = i + 1;
    }
    // Text after the last line end still becomes a line, so a file without a final line end loses
    // nothing.
    if (start < text.size())
        result.append(text.mid(start));
    return result;
}

bool read(const QString &filePath, QStringList &lines)
{
    QFile file(filePath);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray contents = file.readAll();
    // The error is checked after readAll too, because a read can fail after the open succeeded.
    if (file.error() != QFileDevice::NoError)
        return false;
    lines = splitLines(QString::fromUtf8(contents));
    return true;
}

bool write(const QString &filePath, const QStringList &lines)
{
    QByteArray contents;
    for (const QString &line : lines)
        contents += line.toUtf8() + "\r\n";
    QSaveFile file(filePath);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    // A short write cancels, so the temporary file is discarded and the old file stays; only
    // commit replaces the target.
    if (file.write(contents) != contents.size()) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

std::optional<QString> value(const QStringList &lines, QStringView key)
{
    for (const QString &line : lines) {
        const qsizetype equals = line.indexOf(u'=');
        // The key must match the text before the first "=" exactly apart from case, with no
        // trimming, so " Host=x" is not found. The value may hold more "=": "Host=a=b" gives
        // "a=b".
        if (equals < 0 || QStringView(line).left(equals).compare(key, Qt::CaseInsensitive) != 0)
            continue;
        const QString found = line.mid(equals + 1);
        // The search stops at the first matching line, so an empty value there hides a later line
        // with the same key.
        if (found.isEmpty())
            return std::nullopt;
        return found;
    }
    return std::nullopt;
}

std::optional<int> toInteger(const QString &text)
{
    bool ok = false;
    const int number = text.toInt(&ok);
    if (!ok)
        return std::nullopt;
    return number;
}

std::optional<bool> toBoolean(const QString &text)
{
    if (text.compare(u"True", Qt::CaseInsensitive) == 0)
        return true;
    if (text.compare(u"False", Qt::CaseInsensitive) == 0)
        return false;
    bool ok = false;
    // The C locale makes "0.5" parse the same on every system, giving true; "0.0" gives false.
    // isfinite turns "inf" and "nan" into errors.
    const double number = QLocale::c().toDouble(text, &ok);
    if (!ok || !std::isfinite(number))
        return std::nullopt;
    return number != 0;
}

QString integerConversionError(const QString &text)
{
    return QStringLiteral("\"%1\" non è un numero intero valido.").arg(text);
}

QStringList lines(const ClientSettings &settings)
{
    const FontSettings &font = settings.Carattere;
    // The two marker lines have no "=", so value never matches them. ProgramDir is written here,
    // but readClientInfoKeys reads no ProgramDir key.
    return {
        QStringLiteral("Username=") + settings.Username,
        QStringLiteral("Host=") + settings.Host,
        QStringLiteral("Port=") + QString::number(settings.Port),
        QStringLiteral("ProgramDir=") + settings.ProgramDir,
        QStringLiteral("FileDir=") + settings.FileDir,
        QStringLiteral("Tipo=") + settings.Tipo,
        QStringLiteral("MessaggioPopUp=") + boolText(settings.MessaggioPopUp),
        QStringLiteral("Stile=") + QString::number(settings.Stile),
        QStringLiteral("----StiliCarattere----"),
        QStringLiteral("NomeCarattere=") + font.family,
        QStringLiteral("DimensioneCarattere=") + QString::number(font.pointSize),
        QStringLiteral("ColoreCarattere=") + QString::number(font.color),
        QStringLiteral("Grassetto=") + boolText(font.bold),
        QStringLiteral("Italico=") + boolText(font.italic),
        QStringLiteral("Sottolineato=") + boolText(font.underline),
        QStringLiteral("Barrato=") + boolText(font.strikeOut),
        QStringLiteral("--FineStiliCarattere--"),
        QStringLiteral("ColoreSfondo=") + QString::number(settings.ColoreSfondo),
        QStringLiteral("ColoreMenu=") + QString::number(settings.ColoreMenu),
    };
}

} // namespace ClientInfoFile
