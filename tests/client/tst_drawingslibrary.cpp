/*
 * Exercises DrawingsLibrary against temporary folders: where it finds its two files, how loading
 * fills DisegniList and ProverbiList line by line, and how saving writes the lists back with CRLF
 * endings. Most cases build a library on a QTemporaryDir path or with no folder, then seed a file
 * or set the public lists directly. They compare the lists, the names derived from the
 * NumeroDisegni count and the DisegnoN= headers, and the exact bytes written. Drawing edits are
 * checked to renumber headers and rewrite the count in place. A bad count is checked to block
 * every edit while still letting the file round-trip unchanged.
 */
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include "drawingslibrary.h"

namespace {

// Drawings A (two lines), B (one line) and C (three lines).
const QStringList ThreeDrawings = {
    "NumeroDisegni=3",
    "Disegno1=A", "a1", "a2",
    "Disegno2=B", "b1",
    "Disegno3=C", "c1", "c2", "c3",
};

// Returns an empty array when the file can't be opened, so a missing file and an empty one compare
// the same; tests that care about existence check it separately.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// drawingNames yields an empty optional when the count can't be used; the one-element marker turns
// that into a list that QCOMPARE prints, rather than a bare failed value.
QStringList namesOf(DrawingsLibrary &library)
{
    return library.drawingNames().value_or(QStringList{"<count error>"});
}

// QVERIFY and QCOMPARE return only from this helper, so after a failure here the calling test
// keeps going and fails on a later comparison.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), bytes.size());
}

} // namespace

// Each slot ending in _data supplies the rows for the slot of the same name without the suffix,
// which runs once per row.
class TestDrawingsLibrary : public QObject
{
    Q_OBJECT

private slots:
    void folderPrefersModelli();
    void loadAndSave();
    void unusableDisegniFile();
    void eightBitFileKeepsItsCharacters();

    void firstInsertIntoNoFiles();
    void insertAppendsAndCounts();
    void deleteDrawing_data();
    void deleteDrawing();
    void drawingLinesFollowHeaders();
    void validateNewDrawing_data();
    void validateNewDrawing();

    void badCount_data();
    void badCount();

    void proverbs();
    void shippedLibrary();
};

// folder() is checked after the folder changes on disk, so it is worked out on each call rather
// than fixed when the library is built.
void TestDrawingsLibrary::folderPrefersModelli()
{
    QTemporaryDir dir;
    DrawingsLibrary library(dir.path());

    QCOMPARE(library.folder(), dir.path());
    QCOMPARE(library.disegniPath(), dir.filePath("Disegni"));
    QVERIFY2(!QFileInfo::exists(dir.filePath("modelli")), "the folder is never created");

    // A plain file named modelli is not the folder.
    writeFile(dir.filePath("modelli"), "x");
    // Only a directory named modelli switches the folder, so a regular file of that name leaves
    // the base path in use.
    QCOMPARE(library.folder(), dir.path());
    // The file must go before mkdir can create a directory with the same name.
    QVERIFY(QFile::remove(dir.filePath("modelli")));

    QVERIFY(QDir(dir.path()).mkdir("modelli"));
    QCOMPARE(library.folder(), dir.filePath("modelli"));
    // With modelli present, each file path follows it, giving modelli/Proverbi beneath the base
    // folder.
    QCOMPARE(library.proverbiPath(), dir.filePath("modelli/Proverbi"));
}

// A missing file counts as a successful load and leaves the list untouched, unlike an unreadable
// one (see unusableDisegniFile).
void TestDrawingsLibrary::loadAndSave()
{
    QTemporaryDir dir;
    DrawingsLibrary library(dir.path());
    library.DisegniList = {"kept"};
    library.ProverbiList = {"kept too"};

    // Missing files leave the lists as they are.
    QVERIFY(library.loadDisegni());
    QVERIFY(library.loadProverbi());
    QCOMPARE(library.DisegniList, QStringList{"kept"});
    QCOMPARE(library.ProverbiList, QStringList{"kept too"});

    // The file mixes a bare CR, a bare LF and a CRLF; each one ends a line, so it loads as four
    // lines with the cat's trailing space kept.
    writeFile(library.disegniPath(), "NumeroDisegni=1\rDisegno1=Gatto\n /\\_/\\ \r\n( o.o )");
    QVERIFY(library.loadDisegni());
    QCOMPARE(library.DisegniList, (QStringList{"NumeroDisegni=1", "Disegno1=Gatto", " /\\_/\\ ", "( o.o )"}));

    // Emptied so that saving must still create the Proverbi file, with no bytes in it.
    library.ProverbiList.clear();
    QVERIFY(library.save());
    // Every line, the last included, is written with a CRLF after it, whatever ending it had on
    // disk.
    QCOMPARE(readFile(library.disegniPath()),
             QByteArray("NumeroDisegni=1\r\nDisegno1=Gatto\r\n /\\_/\\ \r\n( o.o )\r\n"));
    QVERIFY2(QFileInfo::exists(library.proverbiPath()), "an empty list still writes its file");
    QCOMPARE(readFile(library.proverbiPath()), QByteArray());
}

void TestDrawingsLibrary::unusableDisegniFile()
{
    QTemporaryDir dir;
    DrawingsLibrary library(dir.path());
    // A folder in the file's place makes the write fail.
    QVERIFY(QDir(dir.path()).mkdir("Disegni"));
    writeFile(library.proverbiPath(), "Proverbio0=old\r\n");
    library.ProverbiList = {"Proverbio0=new"};

    // The folder in the Disegni file's place makes save fail with an error naming Disegni; the
    // Proverbi file then keeps its old bytes, not the new list.
    QVERIFY(!library.save());
    QVERIFY(library.errorString().contains("Disegni"));
    // Unlike a missing file, a path that exists but can't be read as a file makes loading fail.
    QVERIFY(!library.loadDisegni());
    QVERIFY(library.errorString().contains("Disegni"));
    QCOMPARE(readFile(library.proverbiPath()), QByteArray("Proverbio0=old\r\n"));
}

void TestDrawingsLibrary::eightBitFileKeepsItsCharacters()
{
    QTemporaryDir dir;
    DrawingsLibrary library(dir.path());
    // These bytes aren't valid UTF-8, yet they load as the accented characters and are saved back
    // as UTF-8.
    writeFile(library.proverbiPath(), "Proverbio0=Chi va piano va sano e va lontano, perch\xe9 s\xec\r\n");

    QVERIFY(library.loadProverbi());
    // proverbNames drops the ProverbioN= key and keeps only the text after it.
    QCOMPARE(library.proverbNames(), QStringList{"Chi va piano va sano e va lontano, perché sì"});
    QVERIFY(library.save());
    QCOMPARE(readFile(library.proverbiPath()),
             QString("Proverbio0=Chi va piano va sano e va lontano, perché sì\r\n").toUtf8());
}

void TestDrawingsLibrary::firstInsertIntoNoFiles()
{
    QTemporaryDir dir;
    DrawingsLibrary library(dir.path());
    QVERIFY(library.loadDisegni());

    QVERIFY(library.validateNewDrawing("A", {"*", "**"}).isEmpty());
    QVERIFY(library.insertDrawing("A", {"*", "**"}));
    // With no count line in the list, the first insert writes NumeroDisegni=1 before the header
    // and the picture lines.
    QCOMPARE(library.DisegniList, (QStringList{"NumeroDisegni=1", "Disegno1=A", "*", "**"}));
    QCOMPARE(namesOf(library), QStringList{"A"});

    QVERIFY(library.save());
    QCOMPARE(readFile(library.disegniPath()), QByteArray("NumeroDisegni=1\r\nDisegno1=A\r\n*\r\n**\r\n"));
}

void TestDrawingsLibrary::insertAppendsAndCounts()
{
    // No folder is given, since only the in-memory list is used.
    DrawingsLibrary library;
    // The count is rewritten where it stands, whatever its letter case.
    library.DisegniList = {"intro", "numerodisegni=1", "Disegno1=A", "a1"};

    QVERIFY(library.insertDrawing("A (new)", {"a1", "a2"}));
    // The lowercase count line is rewritten in canonical case and raised from 1 to 2; the new
    // drawing is appended as Disegno2, and the leading intro line stays in place.
    QCOMPARE(library.DisegniList,
             (QStringList{"intro", "NumeroDisegni=2", "Disegno1=A", "a1", "Disegno2=A (new)", "a1", "a2"}));
    QCOMPARE(namesOf(library), (QStringList{"A", "A (new)"}));
    // drawingLines(k) returns the lines between header k and the next header or the end, so
    // drawing 1 ends where Disegno2 begins.
    QCOMPARE(library.drawingLines(1), QStringList{"a1"});
    QCOMPARE(library.drawingLines(2), (QStringList{"a1", "a2"}));
}

// Removing drawing k drops its header and lines, lowers the count by one and renumbers every later
// header down by one.
void TestDrawingsLibrary::deleteDrawing_data()
{
    QTest::addColumn<QStringList>("before");
    QTest::addColumn<int>("k");
    QTest::addColumn<QStringList>("after");
    QTest::addColumn<QStringList>("names");

    // Deleting B removes Disegno2 and its one line; C's header becomes Disegno2 and the count goes
    // from 3 to 2.
    QTest::newRow("B of A/B/C") << ThreeDrawings << 2
                                << QStringList{"NumeroDisegni=2", "Disegno1=A", "a1", "a2",
                                               "Disegno2=C", "c1", "c2", "c3"}
                                << QStringList{"A", "C"};
    QTest::newRow("the last") << ThreeDrawings << 3
                              << QStringList{"NumeroDisegni=2", "Disegno1=A", "a1", "a2", "Disegno2=B", "b1"}
                              << QStringList{"A", "B"};
    QTest::newRow("the first") << ThreeDrawings << 1
                               << QStringList{"NumeroDisegni=2", "Disegno1=B", "b1", "Disegno2=C", "c1", "c2", "c3"}
                               << QStringList{"B", "C"};
    // Deleting the only drawing leaves just the count line, now at zero.
    QTest::newRow("the only one")
        << QStringList{"NumeroDisegni=1", "Disegno1=A", "a1"} << 1 << QStringList{"NumeroDisegni=0"} << QStringList();
    QTest::newRow("one without lines")
        << QStringList{"NumeroDisegni=2", "Disegno1=A", "Disegno2=B", "b1"} << 1
        << QStringList{"NumeroDisegni=1", "Disegno1=B", "b1"} << QStringList{"B"};
    // A count above the headers present: the phantom entry goes, nothing else.
    QTest::newRow("missing header")
        << QStringList{"NumeroDisegni=3", "Disegno1=A", "a1", "Disegno3=C", "c1"} << 2
        << QStringList{"NumeroDisegni=2", "Disegno1=A", "a1", "Disegno2=C", "c1"} << QStringList{"A", "C"};
}

void TestDrawingsLibrary::deleteDrawing()
{
    QFETCH(QStringList, before);
    QFETCH(int, k);
    QFETCH(QStringList, after);
    QFETCH(QStringList, names);

    DrawingsLibrary library;
    library.DisegniList = before;
    QVERIFY(library.deleteDrawing(k));
    QCOMPARE(library.DisegniList, after);
    QCOMPARE(namesOf(library), names);
}

// Headers match in any letter case, and a name is everything after the first '=', so "uno=1" keeps
// its own '='. Header k is only looked for after header k-1, so the final Disegno1= line is body
// text of drawing 3. Drawing 2 has no lines because header 3 follows it at once, and drawing 4 is
// past the count.
void TestDrawingsLibrary::drawingLinesFollowHeaders()
{
    DrawingsLibrary library;
    library.DisegniList = {
        "NumeroDisegni=3",
        "disegno1=uno=1", "x=y", "",
        "Disegno2=due",
        "DISEGNO3=tre", "t1", "Disegno1=not a header, it comes second",
    };

    QCOMPARE(namesOf(library), (QStringList{"uno=1", "due", "tre"}));
    QCOMPARE(library.drawingLines(1), (QStringList{"x=y", ""}));
    QCOMPARE(library.drawingLines(2), QStringList());
    QCOMPARE(library.drawingLines(3), (QStringList{"t1", "Disegno1=not a header, it comes second"}));
    QCOMPARE(library.drawingLines(4), QStringList());
}

// Messages are the program's Italian texts. Names are compared with letter case, and each existing
// drawing with the same name adds its own message.
void TestDrawingsLibrary::validateNewDrawing_data()
{
    QTest::addColumn<QStringList>("library");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QStringList>("picture");
    QTest::addColumn<QStringList>("messages");

    const QStringList twoNamedA = {"NumeroDisegni=3", "Disegno1=A", "Disegno2=b", "Disegno3=A"};

    QTest::newRow("no name") << twoNamedA << "" << QStringList{"x"}
                             << QStringList{"Inserire il nome del disegno."};
    QTest::newRow("no picture") << twoNamedA << "A" << QStringList()
                                << QStringList{"Inserire il disegno."};
    QTest::newRow("other case is new") << twoNamedA << "a" << QStringList{"x"} << QStringList();
    QTest::newRow("other case is new too") << twoNamedA << "B" << QStringList{"x"} << QStringList();
    QTest::newRow("same name, one box per drawing")
        << twoNamedA << "A" << QStringList{"x"}
        << QStringList{"Il nome A è già presente.", "Il nome A è già presente."};
    // A list with nothing in it passes, and a picture of one empty line counts as a picture.
    QTest::newRow("empty library") << QStringList() << "A" << QStringList{""} << QStringList();
}

void TestDrawingsLibrary::validateNewDrawing()
{
    QFETCH(QStringList, library);
    QFETCH(QString, name);
    QFETCH(QStringList, picture);
    QFETCH(QStringList, messages);

    DrawingsLibrary drawings;
    drawings.DisegniList = library;
    QCOMPARE(drawings.validateNewDrawing(name, picture), messages);
    // Validation must leave the list exactly as it was.
    QCOMPARE(drawings.DisegniList, library);
}

// Each file holds an unusable count: not a whole number, empty, missing, negative, or more
// drawings than the file has lines.
void TestDrawingsLibrary::badCount_data()
{
    QTest::addColumn<QByteArray>("file");

    QTest::newRow("word") << QByteArray("NumeroDisegni=tre\r\nDisegno1=A\r\na1\r\n");
    QTest::newRow("empty value") << QByteArray("NumeroDisegni=\r\nDisegno1=A\r\na1\r\n");
    QTest::newRow("no count line") << QByteArray("Disegno1=A\r\na1\r\n");
    QTest::newRow("fraction") << QByteArray("NumeroDisegni=1.5\r\nDisegno1=A\r\na1\r\n");
    QTest::newRow("negative") << QByteArray("NumeroDisegni=-1\r\nDisegno1=A\r\na1\r\n");
    QTest::newRow("more drawings than lines") << QByteArray("NumeroDisegni=2000000000\r\nDisegno1=A\r\n");
}

void TestDrawingsLibrary::badCount()
{
    QFETCH(QByteArray, file);

    QTemporaryDir dir;
    DrawingsLibrary library(dir.path());
    writeFile(library.disegniPath(), file);
    // Loading still succeeds; the count is only checked when names are asked for.
    QVERIFY(library.loadDisegni());
    const QStringList loaded = library.DisegniList;

    QVERIFY(!library.drawingNames());
    const QString error = library.errorString();
    QVERIFY2(error.contains("NumeroDisegni"), qPrintable(error));

    // validateNewDrawing returns exactly the count error as its single message, and both insert
    // and delete refuse without changing the list.
    QCOMPARE(library.validateNewDrawing("New", {"n1"}), QStringList{error});
    QVERIFY(!library.insertDrawing("New", {"n1"}));
    QVERIFY(!library.deleteDrawing(1));
    QCOMPARE(library.DisegniList, loaded);

    // Closing the dialog writes back every line that was read.
    QVERIFY(library.save());
    QCOMPARE(readFile(library.disegniPath()), file);
}

void TestDrawingsLibrary::proverbs()
{
    DrawingsLibrary library;
    // An empty text and a bare pair of quotes are refused, while a duplicate and text wrapped in
    // quotes are both stored as given.
    QVERIFY(!library.addProverb(""));
    QVERIFY(!library.addProverb("\"\""));
    QVERIFY(library.addProverb("Chi dorme non piglia pesci"));
    QVERIFY(library.addProverb("Chi dorme non piglia pesci"));
    QVERIFY(library.addProverb("\"Tra il dire e il fare\""));
    // Proverb keys count from 0, with the next number taken from the list's length.
    QCOMPARE(library.ProverbiList, (QStringList{"Proverbio0=Chi dorme non piglia pesci",
                                                "Proverbio1=Chi dorme non piglia pesci",
                                                "Proverbio2=\"Tra il dire e il fare\""}));

    // Keys are found by name; a missing one shows as an empty entry and the
    // next proverb is numbered by the number of lines.
    library.ProverbiList = {"stray", "proverbio0=Uno = uno", "Proverbio0=second, ignored"};
    // The lowercase key is still found, the first Proverbio0 line wins, and spaces around the '='
    // inside the text are kept.
    QCOMPARE(library.proverbNames(), (QStringList{"Uno = uno", "", ""}));
    QVERIFY(library.addProverb("Tre"));
    // The list has three lines, so the new proverb is numbered 3.
    QCOMPARE(library.ProverbiList.last(), QString("Proverbio3=Tre"));
    QCOMPARE(library.proverbNames().last(), QString("Tre"));
}

// The starter files that come with the program load cleanly: every drawing
// named once and drawn, every proverb present.
void TestDrawingsLibrary::shippedLibrary()
{
    // QFINDTESTDATA looks for the path relative to this test's source, and returns empty when it
    // finds nothing.
    const QString disegni = QFINDTESTDATA("../../client/modelli/Disegni");
    QVERIFY(!disegni.isEmpty());
    QDir programDir = QFileInfo(disegni).dir();
    // The library is given the folder above modelli, so finding the modelli folder itself is part
    // of what is tested.
    QVERIFY(programDir.cdUp());
    DrawingsLibrary library(programDir.path());
    // The canonical path is compared, since the found path may still hold the ../.. steps.
    QCOMPARE(library.disegniPath(), QFileInfo(disegni).canonicalFilePath());
    QVERIFY(library.loadDisegni());
    QVERIFY(library.loadProverbi());

    const QStringList names = namesOf(library);
    QVERIFY(names.size() >= 12);
    // Drawings are numbered from 1 while the name list starts at 0; each must have a name, be
    // named once and have at least three lines.
    for (int k = 1; k <= names.size(); ++k) {
        QVERIFY2(!names.at(k - 1).isEmpty(), qPrintable(QString::number(k)));
        QCOMPARE(names.count(names.at(k - 1)), 1);
        QVERIFY2(library.drawingLines(k).size() >= 3, qPrintable(names.at(k - 1)));
    }
    const QStringList proverbs = library.proverbNames();
    QVERIFY(proverbs.size() >= 24);
    QVERIFY(!proverbs.contains(QString()));
    QCOMPARE(proverbs.first(), QString("Chi dorme non piglia pesci"));
}

// Runs with a non-GUI application object, since no widgets are needed.
QTEST_GUILESS_MAIN(TestDrawingsLibrary)
#include "tst_drawingslibrary.moc"
