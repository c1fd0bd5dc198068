/*
 * Keeps protected names as plain lines in a file, reading the file afresh at every call and
 * rewriting it whole when set() changes something.
 */
#include "knownprotectednames.h"

#include "settingsfile.h"

#include <QDir>
#include <QStringList>

namespace {

QString entry(const QString &server, const QString &name)
{
    return server + u' ' + name;
}

// The file's entries; lines that are blank are left out.
QStringList entries(const QString &path)
{
    QByteArray contents;
    // A missing or unreadable file reads as an empty list.
    if (!SettingsFile::read(path, contents, nullptr))
        return {};
    QStringList lines;
    for (const QString &line : QString::fromUtf8(contents).split(u'\n')) {
        QString trimmed = line;
        // One CR before each LF is dropped, so files with CR LF line ends still match entries
        // exactly.
        if (trimmed.endsWith(u'\r'))
            trimmed.chop(1);
        if (!trimmed.trimmed().isEmpty())
            lines.append(trimmed);
    }
    return lines;
}

} // namespace

KnownProtectedNames::KnownProtectedNames(const QString &programDir)
    : m_programDir(programDir)
{
}

QString KnownProtectedNames::path() const
{
    return QDir(m_programDir).filePath(FileName);
}

bool KnownProtectedNames::contains(const QString &server, const QString &name) const
{
    // Without a program folder (some tests) nothing is remembered.
    if (m_programDir.isEmpty())
        return false;
    // The whole line must match exactly, case included.
    return entries(path()).contains(entry(server, name));
}

bool KnownProtectedNames::set(const QString &server, const QString &name, bool isProtected, QString *error) const
{
    if (m_programDir.isEmpty())
        return true;
    QStringList lines = entries(path());
    const QString line = entry(server, name);
    // Nothing is written when the file already says what is asked; adding a name that is already
    // listed returns true at once.
    if (lines.contains(line) == isProtected)
        return true;
    if (isProtected)
        lines.append(line);
    else
        lines.removeAll(line);
    // The rewrite uses LF line ends and leaves out blank lines; removing a name takes out every
    // copy of its line.
    QByteArray contents;
    for (const QString &kept : std::as_const(lines))
        contents += kept.toUtf8() + '\n';
    return SettingsFile::write(path(), contents, error);
}
