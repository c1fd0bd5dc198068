/*
 * Shared helpers for both ends of a transfer: the quoted HTML text of transfer events, the last
 * component of a path and the check applied to received names, and shortening of names to a UTF-8
 * byte budget. PendingFileList hands out transfer numbers, reusing emptied slots.
 */
#include "filetransfer.h"

namespace FileTransfer {

QByteArray progressBody(Progress event, const QString &fileName, const QString &user)
{
    QString text;
    switch (event) {
    case Progress::Start:
        text = QStringLiteral("Inizio transazione del file");
        break;
    case Progress::SendingFailed:
        text = QStringLiteral("Fallita transazione del file");
        break;
    case Progress::ReceivingFailed:
        text = QStringLiteral("Ricezione fallita del file");
        break;
    case Progress::End:
        text = QStringLiteral("Fine transazione del file");
        break;
    }
    // The file name and the user are set in bold HTML after the event text.
    text += QStringLiteral("<b> ") + fileName + QStringLiteral("</b> con <b>") + user + QStringLiteral("</b>.");
    return '"' + text.toUtf8() + '"';
}

QString finalComponent(const QString &path)
{
    // lastIndexOf gives -1 when there is no separator, so the whole path is returned. Example:
    // "a/b\\c.txt" gives "c.txt", and a trailing separator gives an empty name.
    const qsizetype separator = qMax(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
    return path.mid(separator + 1);
}

QString safeReceivedName(const QString &receivedName)
{
    const QString name = finalComponent(receivedName);
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return {};
    return name;
}

namespace {

// The longest start of `text` whose UTF-8 form fits in `maxBytes`.
QString utf8Prefix(const QString &text, qsizetype maxBytes)
{
    QString result;
    qsizetype bytes = 0;
    for (qsizetype i = 0; i < text.size();) {
        // A surrogate pair is taken as one character, so the prefix never ends on half of one.
        const qsizetype length = text.at(i).isHighSurrogate() && i + 1 < text.size() ? 2 : 1;
        const QString character = text.mid(i, length);
        bytes += character.toUtf8().size();
        if (bytes > maxBytes)
            break;
        result += character;
        i += length;
    }
    return result;
}

} // namespace

QString shortenedName(const QString &name, qsizetype maxBytes)
{
    if (name.toUtf8().size() <= maxBytes)
        return name;
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // dot > 0 treats a name such as ".profile" as having no extension.
    const QString extension = dot > 0 ? name.mid(dot) : QString();
    const qsizetype extensionBytes = extension.toUtf8().size();
    // With no extension, or one that alone fills the budget, the name is simply cut.
    if (extension.isEmpty() || extensionBytes >= maxBytes)
        return utf8Prefix(name, maxBytes);
    // Example: "relazione.pdf" with 8 bytes keeps ".pdf" (4 bytes) and fits "rela" into the other
    // 4, giving "rela.pdf".
    return utf8Prefix(name.left(dot), maxBytes - extensionBytes) + extension;
}

} // namespace FileTransfer

int PendingFileList::add(const QString &path)
{
    // indexOf returns the first, that is the lowest, emptied slot.
    const qsizetype freeSlot = m_paths.indexOf(QString());
    if (freeSlot >= 0) {
        m_paths[freeSlot] = path;
        return int(freeSlot);
    }
    m_paths.append(path);
    return int(m_paths.size() - 1);
}

QString PendingFileList::path(int number) const
{
    // value returns an empty string for a number outside the list.
    return m_paths.value(number);
}

void PendingFileList::release(int number)
{
    // Numbers outside the list are ignored, and the slot is emptied rather than removed, so later
    // numbers keep their positions.
    if (number >= 0 && number < m_paths.size())
        m_paths[number].clear();
}
