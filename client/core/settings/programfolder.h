#pragma once

#include <QString>

// The folder where the client keeps every file of its own (ClientInfo,
// Preferenze, the history, the drawings library, icone/, ...):
// - the folder it was started in, when that holds a ClientInfo: a portable
//   program folder, carried around with its files;
// - the user's data folder, when it runs as the installed program, that is
//   when `../share/tramella` lies beside the folder of its executable. That
//   shared folder is read only: it is the template of a program folder, and
//   seed() copies into the user's folder each of its files found missing;
// - otherwise the folder it was started in, as when run from the build tree.
class ProgramFolder
{
public:
    // Where the candidates lie; current() gives those of this process.
    struct Places
    {
        QString startDir;       // the folder the program was started in
        QString applicationDir; // the folder that holds the executable
        QString userDataDir;    // the user's writable data folder for the program

        static Places current();
    };

    explicit ProgramFolder(const Places &places);

    QString path() const { return m_path; }
    bool isInstalled() const { return !m_sharedDir.isEmpty(); }

    // For the installed program: makes the user's folder and copies into it
    // every shipped file it lacks, subfolders included. A file already there
    // is never replaced, so the user's changes stay and files shipped by a
    // later version still arrive. Nothing to do otherwise. False, with
    // errorString(), when a folder or file could not be made; every other
    // file is still copied.
    bool seed();
    QString errorString() const { return m_errorString; }

private:
    QString m_path;
    QString m_sharedDir; // empty unless the program is installed
    QString m_errorString;
};
