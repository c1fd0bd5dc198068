/*
 * Chooses the folder where the client keeps its files and, for the installed program, fills it
 * from the shipped template. The constructor decides once from the Places it is given and sets
 * m_path and m_sharedDir. seed later relies on both. current() gathers the Places of the running
 * process.
 */
#include "programfolder.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include "clientinfofile.h"

namespace {

// The shared data of the installed program, relative to its executable's folder.
const QString SharedDirFromBin = QStringLiteral("../share/tramella");

} // namespace

ProgramFolder::Places ProgramFolder::Places::current()
{
    return {QDir::currentPath(), QCoreApplication::applicationDirPath(),
            QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)};
}

ProgramFolder::ProgramFolder(const Places &places)
    : m_path(places.startDir)
{
    // A ClientInfo in the start folder wins: m_sharedDir stays empty, so the program does not
    // count as installed.
    if (QFileInfo::exists(ClientInfoFile::path(places.startDir)))
        return;
    // Example: an applicationDir of "/usr/bin" gives "/usr/bin/../share/tramella", which is
    // cleaned to "/usr/share/tramella". Without that folder, m_path stays the start folder.
    const QString shared = QDir(places.applicationDir).absoluteFilePath(SharedDirFromBin);
    if (QFileInfo(shared).isDir()) {
        m_sharedDir = QDir::cleanPath(shared);
        m_path = places.userDataDir;
    }
}

bool ProgramFolder::seed()
{
    // The error is cleared on each call, so it describes only this call.
    m_errorString.clear();
    if (!isInstalled())
        return true;
    const QDir target(m_path);
    // mkpath(".") creates m_path together with any missing parent folders.
    if (!target.mkpath(QStringLiteral("."))) {
        m_errorString = QStringLiteral("Impossibile creare la cartella del programma %1.").arg(m_path);
        return false;
    }
    const QDir shared(m_sharedDir);
    QStringList failed;
    QDirIterator files(m_sharedDir, QDir::Files, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString source = files.next();
        // The relative path keeps the subfolder layout: "icone/a.png" needs "icone" to be created
        // under the target first.
        const QString relative = shared.relativeFilePath(source);
        if (target.exists(relative))
            continue;
        // A failure is recorded and the loop continues with the next file.
        if (!target.mkpath(QFileInfo(relative).path()) || !QFile::copy(source, target.filePath(relative)))
            failed << relative;
    }
    if (!failed.isEmpty()) {
        m_errorString = QStringLiteral("Impossibile copiare nella cartella del programma %1: %2.")
                            .arg(m_path, failed.join(QStringLiteral(", ")));
    }
    return failed.isEmpty();
}
