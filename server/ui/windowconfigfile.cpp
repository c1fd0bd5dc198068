/*
 * Decides where the window's settings file lives and writes the first one. locate prefers a file
 * beside the program, otherwise a path under the user's configuration folder that need not exist
 * yet. create makes that folder and writes the address and port as "key = value" lines, all at
 * once or not at all.
 */
#include "windowconfigfile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QHostAddress>
#include <QSaveFile>
#include <QStandardPaths>

namespace WindowConfigFile {

namespace {
const QString FileName = QStringLiteral("Server.ini");
} // namespace

QString locate(const QString &programDir, const QString &userConfigDir)
{
    // For programDir /opt/chat this is /opt/chat/Server.ini, chosen only if it already exists.
    const QString beside = QDir(programDir).filePath(FileName);
    if (QFileInfo::exists(beside))
        return beside;
    // Returned even when absent; create makes the folder on first use.
    return QDir(userConfigDir).filePath(QStringLiteral("Tramella/") + FileName);
}

QString locate()
{
    return locate(QCoreApplication::applicationDirPath(),
                  QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation));
}

bool create(const QString &fileName, const QHostAddress &address, quint16 port, QString *error)
{
    const QString folder = QFileInfo(fileName).absolutePath();
    // mkpath also succeeds when the folder already exists.
    if (!QDir().mkpath(folder)) {
        *error = QStringLiteral("Impossibile creare la cartella %1.").arg(folder);
        return false;
    }
    // QSaveFile writes to a temporary file and replaces the target only on commit, so a failed
    // write leaves no half-written file.
    QSaveFile file(fileName);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text)) {
        *error = QStringLiteral("Impossibile creare %1: %2").arg(fileName, file.errorString());
        return false;
    }
    const QString text = QStringLiteral("; Impostazioni della finestra del server Tramella: una \"chiave = valore\"\n"
                                        "; per riga, con i nomi delle opzioni di tramella-server(8).\n"
                                        "address = %1\n"
                                        "port = %2\n")
                             .arg(address.toString())
                             .arg(port);
    file.write(text.toUtf8());
    if (!file.commit()) {
        *error = QStringLiteral("Impossibile scrivere %1: %2").arg(fileName, file.errorString());
        return false;
    }
    return true;
}

} // namespace WindowConfigFile
