/*
 * Checks ProgramFolder, which picks the folder the program works in and seeds the user's data
 * folder from the shipped files. Machine builds each case in a temporary directory: an executable
 * folder usr/bin, shipped files under usr/share/tramella once install is called, a start folder
 * and a user data path under home. ProgramFolder takes its three places from Machine::places, and
 * each test then calls seed and reads the files back. The tests expect seeding to fill only what
 * is missing, to keep the user's own files and to name in errorString each file or folder it could
 * not write.
 */
#include "programfolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// A temporary root standing in for a machine: an install tree under usr/
// (the executable's folder usr/bin, the shipped files in usr/share/tramella),
// the user's data folder, and the folder the program is started in.
class Machine
{
public:
    // Only usr/bin and start exist at first; the user's data folder is left for seeding to create.
    Machine()
    {
        QDir(root()).mkpath(u"usr/bin"_s);
        QDir(root()).mkpath(u"start"_s);
    }

    QString root() const { return m_dir.path(); }
    QString path(const QString &relative) const { return m_dir.filePath(relative); }

    // These shipped files are what makes the tree count as installed in the choice rows.
    void install()
    {
        write(u"usr/share/tramella/icone/logo.bmp"_s, "logo");
        write(u"usr/share/tramella/modelli/Disegni"_s, "NumeroDisegni=0\r\n");
        write(u"usr/share/tramella/modelli/Proverbi"_s, "Proverbio0=Chi va piano va sano\r\n");
    }

    void write(const QString &relative, const QByteArray &contents) const
    {
        // A failed QVERIFY here returns from this helper only, but QTest still marks the running
        // test as failed.
        QVERIFY(QDir(root()).mkpath(QFileInfo(relative).path()));
        QFile file(path(relative));
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(contents), contents.size());
    }

    QByteArray read(const QString &relative) const
    {
        QFile file(path(relative));
        // A missing file reads as an empty array, so the comparison that follows fails instead of
        // the helper stopping.
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    ProgramFolder::Places places() const
    {
        // Order of Places: start folder, executable's folder, user's data folder (the third is
        // userDataDir).
        return {path(u"start"_s), path(u"usr/bin"_s), path(u"home/.local/share/Tramella"_s)};
    }

private:
    QTemporaryDir m_dir;
};

} // namespace

class TestProgramFolder : public QObject
{
    Q_OBJECT

private slots:
    void choice_data();
    void choice();
    void seedsTheUsersFolderOnce();
    void keepsTheUsersFilesAndAddsNewShippedOnes();
    void unusableDataFolderIsTold();
};

void TestProgramFolder::choice_data()
{
    QTest::addColumn<bool>("installed");
    QTest::addColumn<bool>("startHasClientInfo");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<bool>("seedsUserFolder");

    // In the rows, start wins unless the tree is installed and start has no ClientInfo: installed
    // alone gives the user's data folder and seeding, while installed with ClientInfo in start
    // gives start and no seeding.
    QTest::newRow("build tree") << false << false << u"start"_s << false;
    QTest::newRow("portable folder") << false << true << u"start"_s << false;
    QTest::newRow("installed") << true << false << u"home/.local/share/Tramella"_s << true;
    QTest::newRow("installed, started in a portable folder") << true << true << u"start"_s << false;
}

void TestProgramFolder::choice()
{
    QFETCH(bool, installed);
    QFETCH(bool, startHasClientInfo);
    QFETCH(QString, expected);
    QFETCH(bool, seedsUserFolder);

    Machine machine;
    if (installed)
        machine.install();
    if (startHasClientInfo)
        machine.write(u"start/ClientInfo"_s, "Username=anna\r\n");

    ProgramFolder folder(machine.places());
    QCOMPARE(folder.path(), machine.path(expected));
    // isInstalled is true in the one row that seeds, so it is compared with the same column.
    QCOMPARE(folder.isInstalled(), seedsUserFolder);
    QVERIFY(folder.seed());
    QCOMPARE(QFileInfo::exists(machine.path(u"home/.local/share/Tramella"_s)), seedsUserFolder);
    // Whatever the choice, seeding never copies shipped files into the start folder.
    QVERIFY(!QFileInfo::exists(machine.path(u"start/icone"_s)));
}

void TestProgramFolder::seedsTheUsersFolderOnce()
{
    Machine machine;
    machine.install();

    ProgramFolder folder(machine.places());
    QVERIFY(folder.seed());
    const QString user = u"home/.local/share/Tramella/"_s;
    QCOMPARE(machine.read(user + u"icone/logo.bmp"_s), "logo");
    QCOMPARE(machine.read(user + u"modelli/Disegni"_s), "NumeroDisegni=0\r\n");
    QCOMPARE(machine.read(user + u"modelli/Proverbi"_s), "Proverbio0=Chi va piano va sano\r\n");

    // A second start finds everything in place and writes nothing anywhere.
    QVERIFY(ProgramFolder(machine.places()).seed());
    // The check is on the shipped folder: after both starts it still holds only icone and modelli.
    QCOMPARE(QDir(machine.path(u"usr/share/tramella"_s)).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
             QStringList({u"icone"_s, u"modelli"_s}));
}

void TestProgramFolder::keepsTheUsersFilesAndAddsNewShippedOnes()
{
    Machine machine;
    machine.install();
    const QString user = u"home/.local/share/Tramella/"_s;
    // The user has changed Disegni and has a ClientInfo; a new icon has been shipped since, and
    // Proverbi is not in the user's folder yet.
    machine.write(user + u"modelli/Disegni"_s, "NumeroDisegni=1\r\nDisegno1=casa\r\n");
    machine.write(user + u"ClientInfo"_s, "Username=anna\r\n");
    machine.write(u"usr/share/tramella/icone/nuova.bmp"_s, "nuova");

    ProgramFolder folder(machine.places());
    QVERIFY(folder.seed());
    // The user's Disegni and ClientInfo stay as they were, while the missing Proverbi and the new
    // icon are added.
    QCOMPARE(machine.read(user + u"modelli/Disegni"_s), "NumeroDisegni=1\r\nDisegno1=casa\r\n");
    QCOMPARE(machine.read(user + u"ClientInfo"_s), "Username=anna\r\n");
    QCOMPARE(machine.read(user + u"modelli/Proverbi"_s), "Proverbio0=Chi va piano va sano\r\n");
    QCOMPARE(machine.read(user + u"icone/nuova.bmp"_s), "nuova");
}

void TestProgramFolder::unusableDataFolderIsTold()
{
    Machine machine;
    machine.install();
    // A file where the data folder or one of its subfolders should be.
    machine.write(u"home/.local/share/Tramella/icone"_s, "not a folder");

    ProgramFolder partly(machine.places());
    QVERIFY(!partly.seed());
    // Only the file under the blocked icone is reported; modelli/Disegni is still copied, as the
    // next two checks show.
    QVERIFY2(partly.errorString().contains(u"icone/logo.bmp"_s), qPrintable(partly.errorString()));
    QVERIFY(!partly.errorString().contains(u"Disegni"_s));
    QCOMPARE(machine.read(u"home/.local/share/Tramella/modelli/Disegni"_s), "NumeroDisegni=0\r\n");

    // A file in place of the data folder's parent means the data folder itself cannot be made, and
    // the error names that folder.
    machine.write(u"home/blocked"_s, "not a folder");
    ProgramFolder::Places places = machine.places();
    places.userDataDir = machine.path(u"home/blocked/Tramella"_s);
    ProgramFolder blocked(places);
    QVERIFY(!blocked.seed());
    QVERIFY2(blocked.errorString().contains(places.userDataDir), qPrintable(blocked.errorString()));
}

QTEST_GUILESS_MAIN(TestProgramFolder)
#include "tst_programfolder.moc"
