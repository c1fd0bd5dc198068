#include "drawingslibrary.h"

#include <algorithm>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QStringDecoder>

#include "clientinfofile.h"

namespace {

const QString CountKey = QStringLiteral("NumeroDisegni");
const QString ProverbDesignedText = QStringLiteral("\"\"");

QString drawingKey(int k)
{
    return QStringLiteral("Disegno") + QString::number(k);
}

QString proverbKey(int i)
{
    return QStringLiteral("Proverbio") + QString::number(i);
}

// Where each key first appears in a list of "key=value" lines, letter case
// ignored; lines without "=" have no key.
class KeyIndex
{
public:
    explicit KeyIndex(const QStringList &lines)
        : m_lines(lines)
    {
        for (qsizetype i = 0; i < lines.size(); ++i) {
            const qsizetype separator = lines.at(i).indexOf(u'=');
            if (separator < 0)
                continue;
            const QString key = lines.at(i).left(separator).toCaseFolded();
            if (!m_index.contains(key))
                m_index.insert(key, int(i));
        }
    }

    // First line of the key, or -1.
    int indexOf(const QString &key) const { return m_index.value(key.toCaseFolded(), -1); }

    // The rest of the key's line after its first "=", or empty when missing.
    QString value(const QString &key) const
    {
        const int i = indexOf(key);
        if (i < 0)
            return {};
        const QString &line = m_lines.at(i);
        return line.mid(line.indexOf(u'=') + 1);
    }

private:
    const QStringList &m_lines;
    QHash<QString, int> m_index;
};

// Drawing k runs from its header to the line before the header of drawing
// k + 1, or to the end of the list when that header is missing.
struct DrawingSpan
{
    int header = -1; // -1 when the drawing has no header
    int last = -1;   // the header itself when the drawing has no lines
};

DrawingSpan drawingSpan(const KeyIndex &keys, int k, qsizetype lineCount)
{
    const int header = keys.indexOf(drawingKey(k));
    if (header < 0)
        return {};
    const int nextHeader = keys.indexOf(drawingKey(k + 1));
    const int last = nextHeader >= 0 ? nextHeader - 1 : int(lineCount) - 1;
    return {header, std::max(header, last)};
}

// Rewrites the key's line where it stands, or appends one when it is missing.
void setValue(QStringList &lines, const QString &key, const QString &value)
{
    const QString line = key + u'=' + value;
    const int i = KeyIndex(lines).indexOf(key);
    if (i >= 0)
        lines[i] = line;
    else
        lines.append(line);
}

// Files are UTF-8; one that is not (older 8-bit files) is read byte for byte
// as Latin-1 so that writing it back loses no character.
QString decodeText(const QByteArray &bytes)
{
    QStringDecoder utf8(QStringDecoder::Utf8);
    QString text = utf8.decode(bytes);
    if (utf8.hasError())
        return QString::fromLatin1(bytes);
    return text;
}

} // namespace

DrawingsLibrary::DrawingsLibrary(const QString &programDir)
    : m_programDir(programDir)
{
}

QString DrawingsLibrary::folder() const
{
    const QDir programDir(m_programDir);
    const QString models = programDir.filePath(QStringLiteral("modelli"));
    return QFileInfo(models).isDir() ? models : m_programDir;
}

QString DrawingsLibrary::disegniPath() const
{
    return QDir(folder()).filePath(QStringLiteral("Disegni"));
}

QString DrawingsLibrary::proverbiPath() const
{
    return QDir(folder()).filePath(QStringLiteral("Proverbi"));
}

bool DrawingsLibrary::loadDisegni()
{
    return readLines(disegniPath(), DisegniList);
}

bool DrawingsLibrary::loadProverbi()
{
    return readLines(proverbiPath(), ProverbiList);
}

bool DrawingsLibrary::save()
{
    return writeLines(disegniPath(), DisegniList) && writeLines(proverbiPath(), ProverbiList);
}

std::optional<int> DrawingsLibrary::drawingCount()
{
    const QString text = KeyIndex(DisegniList).value(CountKey);
    bool isNumber = false;
    const int count = text.toInt(&isNumber);
    // Every drawing needs a header line, so a larger count cannot be right and
    // would only fill the lists with empty entries.
    if (!isNumber || count < 0 || count > DisegniList.size()) {
        m_errorString = QStringLiteral("Il file dei disegni è danneggiato: %1 vale \"%2\", "
                                       "che non è un numero di disegni valido.")
                            .arg(CountKey, text);
        return std::nullopt;
    }
    return count;
}

std::optional<QStringList> DrawingsLibrary::drawingNames()
{
    if (DisegniList.isEmpty())
        return QStringList();
    const std::optional<int> count = drawingCount();
    if (!count)
        return std::nullopt;
    const KeyIndex keys(DisegniList);
    QStringList names;
    names.reserve(*count);
    for (int k = 1; k <= *count; ++k)
        names.append(keys.value(drawingKey(k)));
    return names;
}

QStringList DrawingsLibrary::drawingLines(int k) const
{
    const DrawingSpan span = drawingSpan(KeyIndex(DisegniList), k, DisegniList.size());
    if (span.header < 0)
        return {};
    return DisegniList.mid(span.header + 1, span.last - span.header);
}

QStringList DrawingsLibrary::validateNewDrawing(const QString &name, const QStringList &picture)
{
    if (name.isEmpty())
        return {QStringLiteral("Inserire il nome del disegno.")};
    if (picture.isEmpty())
        return {QStringLiteral("Inserire il disegno.")};
    const std::optional<QStringList> names = drawingNames();
    if (!names)
        return {m_errorString};
    QStringList refusals;
    for (const QString &existing : *names) {
        if (existing == name)
            refusals.append(QStringLiteral("Il nome ") + name + QStringLiteral(" è già presente."));
    }
    return refusals;
}

bool DrawingsLibrary::insertDrawing(const QString &name, const QStringList &picture)
{
    int number = 1;
    if (DisegniList.isEmpty()) {
        DisegniList.append(CountKey + QStringLiteral("=1"));
    } else {
        const std::optional<int> count = drawingCount();
        if (!count)
            return false;
        number = *count + 1;
        setValue(DisegniList, CountKey, QString::number(number));
    }
    DisegniList.append(drawingKey(number) + u'=' + name);
    DisegniList.append(picture);
    return true;
}

bool DrawingsLibrary::deleteDrawing(int k)
{
    const std::optional<int> count = drawingCount();
    if (!count)
        return false;
    if (k < 1 || k > *count)
        return true;

    // Everything is located before any line changes; renumbering rewrites
    // lines in place, so these positions stay valid until the removal.
    const KeyIndex keys(DisegniList);
    const DrawingSpan span = drawingSpan(keys, k, DisegniList.size());

    for (int m = k + 1; m <= *count; ++m) {
        const int line = keys.indexOf(drawingKey(m));
        if (line >= 0)
            DisegniList[line] = drawingKey(m - 1) + u'=' + keys.value(drawingKey(m));
    }
    // A drawing whose header is missing has no lines of its own to remove.
    if (span.header >= 0)
        DisegniList.remove(span.header, span.last - span.header + 1);
    setValue(DisegniList, CountKey, QString::number(*count - 1));
    return true;
}

QStringList DrawingsLibrary::proverbNames() const
{
    const KeyIndex keys(ProverbiList);
    QStringList names;
    names.reserve(ProverbiList.size());
    for (int i = 0; i < ProverbiList.size(); ++i)
        names.append(keys.value(proverbKey(i)));
    return names;
}

bool DrawingsLibrary::addProverb(const QString &text)
{
    if (text.isEmpty() || text == ProverbDesignedText)
        return false;
    ProverbiList.append(proverbKey(int(ProverbiList.size())) + u'=' + text);
    return true;
}

bool DrawingsLibrary::readLines(const QString &path, QStringList &lines)
{
    if (!QFileInfo::exists(path))
        return true;
    QFile file(path);
    if (file.open(QIODevice::ReadOnly)) {
        const QByteArray bytes = file.readAll();
        if (file.error() == QFileDevice::NoError) {
            lines = ClientInfoFile::splitLines(decodeText(bytes));
            return true;
        }
    }
    m_errorString = QStringLiteral("Impossibile leggere il file %1.").arg(QDir::toNativeSeparators(path));
    return false;
}

bool DrawingsLibrary::writeLines(const QString &path, const QStringList &lines)
{
    if (ClientInfoFile::write(path, lines))
        return true;
    m_errorString = QStringLiteral("Impossibile salvare il file %1.").arg(QDir::toNativeSeparators(path));
    return false;
}
