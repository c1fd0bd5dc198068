/*
 * Loads and saves the user's presence in a file of two keys. Whole-file input and output go
 * through SettingsFile, and lines are split with ClientInfoFile::splitLines. load scans every line
 * and matches keys after trimming, regardless of case. A later line overrides an earlier one with
 * the same key.
 */
#include "presencefile.h"

#include "clientinfofile.h"
#include "settingsfile.h"

#include <QDir>

namespace PresenceFile {

namespace {

const QString StateKey = QStringLiteral("Stato");
const QString TextKey = QStringLiteral("Testo");

} // namespace

QString path(const QString &programDir)
{
    return QDir(programDir).filePath(FileName);
}

Presence load(const QString &programDir)
{
    QByteArray contents;
    // Read errors are not reported. A missing file reads as empty contents, so the loop finds
    // nothing and the defaults stay.
    if (!SettingsFile::read(path(programDir), contents, nullptr))
        return {};
    Presence presence;
    for (const QString &line : ClientInfoFile::splitLines(QString::fromUtf8(contents))) {
        const qsizetype equals = line.indexOf(u'=');
        if (equals < 0)
            continue;
        const QString key = line.left(equals).trimmed();
        // The value is not trimmed here; fittedText simplifies the text and the state word is
        // trimmed separately.
        const QString value = line.mid(equals + 1);
        // An unknown state word gives Available rather than keeping the state from an earlier
        // line.
        if (key.compare(StateKey, Qt::CaseInsensitive) == 0)
            presence.state = Presence::stateOf(value.trimmed().toUtf8()).value_or(PresenceState::Available);
        else if (key.compare(TextKey, Qt::CaseInsensitive) == 0)
            presence.text = Presence::fittedText(value);
    }
    // The text is cleared only after the whole loop, so it does not matter whether the Testo line
    // comes before the Stato line.
    if (presence.state != PresenceState::Away)
        presence.text.clear();
    return presence;
}

bool save(const QString &programDir, const Presence &presence, QString *error)
{
    // Both lines end in LF, and the text is written as the Presence holds it.
    const QString contents = StateKey + u'=' + QString::fromUtf8(Presence::word(presence.state)) + u'\n' + TextKey
                             + u'=' + presence.text + u'\n';
    return SettingsFile::write(path(programDir), contents.toUtf8(), error);
}

} // namespace PresenceFile
