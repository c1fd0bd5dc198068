/*
 * Tests how the client reads and writes its ClientInfo settings file: splitting text into lines,
 * case-insensitive key lookup, boolean parsing, reading keys into option fields and settings,
 * writing a file and reading it back, and checking the port before the connection fields are
 * taken. Each _data function supplies rows that are fetched by the test of the same name. The file
 * tests run in temporary folders, so each one starts with no ClientInfo present.
 */
#include "clientinfofile.h"
#include "clientinfoload.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

class TestClientInfo : public QObject
{
    Q_OBJECT

private slots:
    void splitLines_data();
    void splitLines();
    void keyLookup_data();
    void keyLookup();
    void booleans_data();
    void booleans();
    void readsKeysByNameInAnyOrder();
    void conversionErrorKeepsEarlierKeys_data();
    void conversionErrorKeepsEarlierKeys();
    void falseStyleFlagRemovesNothing();
    void writesNineteenLinesThatReadBack();
    void savingTwiceGivesIdenticalFiles();
    void missingFileLeavesLinesAlone();
    void failedWriteKeepsOldFile();
    void unusablePortStopsTakingFields_data();
    void unusablePortStopsTakingFields();
};

void TestClientInfo::splitLines_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("lines");
    QTest::newRow("CR LF") << u"a\r\nb\r\n"_s << QStringList{u"a"_s, u"b"_s};
    QTest::newRow("lone CR and LF") << u"a\rb\nc"_s << QStringList{u"a"_s, u"b"_s, u"c"_s};
    // "\n\r" is two line ends with an empty line between them, unlike "\r\n", which is a single
    // end; so "a\n\rb" gives three lines.
    QTest::newRow("LF then CR is two ends") << u"a\n\rb"_s << QStringList{u"a"_s, u""_s, u"b"_s};
    QTest::newRow("empty line kept") << u"a\r\n\r\nb"_s << QStringList{u"a"_s, u""_s, u"b"_s};
    // Trailing text with no line end still becomes a line, and a final line end adds no empty line
    // after it, as the CR LF row shows.
    QTest::newRow("no final line end") << u"a\r\nb"_s << QStringList{u"a"_s, u"b"_s};
    // Empty text yields no lines at all, not one empty line.
    QTest::newRow("empty text") << QString() << QStringList();
}

void TestClientInfo::splitLines()
{
    QFETCH(QString, text);
    QFETCH(QStringList, lines);
    QCOMPARE(ClientInfoFile::splitLines(text), lines);
}

void TestClientInfo::keyLookup_data()
{
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<QString>("key");
    QTest::addColumn<std::optional<QString>>("value");

    // Each line here serves one row: a marker line, a value containing '=', Port repeated in
    // another case, a key with a space before '=', and a line without '='.
    const QStringList file{u"----StiliCarattere----"_s, u"host=10.0.0.1"_s, u"Username=a=b=c"_s,
                           u"Tipo="_s, u"Port=1"_s, u"PORT=2"_s, u"Stile =3"_s, u"ColoreMenu"_s};
    QTest::newRow("case-insensitive key") << file << u"Host"_s << std::optional(u"10.0.0.1"_s);
    QTest::newRow("value keeps later equals signs") << file << u"Username"_s << std::optional(u"a=b=c"_s);
    // Both "Port=1" and "PORT=2" match a case-insensitive lookup, and the earlier line is
    // returned.
    QTest::newRow("first line wins") << file << u"Port"_s << std::optional(u"1"_s);
    // An empty value gives no value at all, so a caller cannot tell "Tipo=" apart from a missing
    // key.
    QTest::newRow("empty value is absent") << file << u"Tipo"_s << std::optional<QString>();
    // The text before '=' is "Stile " with its space, and it is not trimmed, so it does not match
    // "Stile".
    QTest::newRow("text before equals must match whole") << file << u"Stile"_s << std::optional<QString>();
    QTest::newRow("line without equals never matches") << file << u"ColoreMenu"_s << std::optional<QString>();
    QTest::newRow("marker is no key") << file << u"----StiliCarattere----"_s << std::optional<QString>();
}

void TestClientInfo::keyLookup()
{
    QFETCH(QStringList, lines);
    QFETCH(QString, key);
    QFETCH(std::optional<QString>, value);
    QCOMPARE(ClientInfoFile::value(lines, key), value);
}

void TestClientInfo::booleans_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<std::optional<bool>>("value");
    QTest::newRow("-1") << u"-1"_s << std::optional(true);
    QTest::newRow("other number") << u"7"_s << std::optional(true);
    // Every finite number except 0 counts as true, fractions included.
    QTest::newRow("decimal number") << u"0.5"_s << std::optional(true);
    QTest::newRow("0") << u"0"_s << std::optional(false);
    QTest::newRow("True any case") << u"tRUE"_s << std::optional(true);
    QTest::newRow("False any case") << u"FALSE"_s << std::optional(false);
    QTest::newRow("other word") << u"si"_s << std::optional<bool>();
    // "nan" is rejected, not counted as a non-zero number.
    QTest::newRow("not a finite number") << u"nan"_s << std::optional<bool>();
}

void TestClientInfo::booleans()
{
    QFETCH(QString, text);
    QFETCH(std::optional<bool>, value);
    QCOMPARE(ClientInfoFile::toBoolean(text), value);
}

void TestClientInfo::readsKeysByNameInAnyOrder()
{
    // The keys come in mixed case and in no set order. "Grassetto=-1" and "Barrato=True" must
    // switch on bold and strike-out.
    const QStringList lines{
        u"colorEMenu=255"_s, u"Barrato=True"_s, u"coloreSfondo=65280"_s, u"Grassetto=-1"_s,
        u"ColoreCarattere=16711680"_s, u"DimensioneCarattere=14"_s, u"NomeCarattere=DejaVu Sans"_s,
        u"MessaggioPopUp=0"_s, u"Tipo=Tramella"_s, u"Stile=3"_s, u"FileDir=/tmp/in/"_s,
        u"Port=7000"_s, u"Host=192.168.1.5"_s, u"username=anna"_s,
    };
    OptionFields fields;
    ClientSettings settings;
    QVERIFY(readClientInfoKeys(lines, fields, settings));

    QCOMPARE(fields.Username, u"anna"_s);
    QCOMPARE(fields.Host, u"192.168.1.5"_s);
    QCOMPARE(fields.Port, u"7000"_s);
    QCOMPARE(fields.FileDir, u"/tmp/in/"_s);
    QCOMPARE(fields.Stile, 3);
    QCOMPARE(settings.Tipo, u"Tramella"_s);
    QCOMPARE(settings.MessaggioPopUp, false);
    // Font members not set here keep their FontSettings defaults, so keys that are absent from the
    // file must leave them untouched.
    FontSettings font;
    font.family = u"DejaVu Sans"_s;
    font.pointSize = 14;
    font.color = 16711680;
    font.bold = true;
    font.strikeOut = true;
    QCOMPARE(settings.Carattere, font);
    QCOMPARE(settings.ColoreSfondo, 65280);
    QCOMPARE(settings.ColoreMenu, 255);
}

void TestClientInfo::conversionErrorKeepsEarlierKeys_data()
{
    QTest::addColumn<QString>("badLine");
    QTest::addColumn<bool>("stileApplied");
    QTest::addColumn<bool>("familyApplied");
    QTest::addColumn<bool>("sizeApplied");

    // The three flags say which keys landed before the failure. Keys are taken in the reader's own
    // fixed order, not the file's, and reading stops at the first value that cannot be converted.
    // For example, with "size is a word", Stile, Tipo and the family apply, while the point size
    // and bold keep their defaults.
    QTest::newRow("style is a word") << u"Stile=Motif"_s << false << false << false;
    // A number outside the style range fails just as a word does.
    QTest::newRow("style out of range") << u"Stile=9"_s << false << false << false;
    QTest::newRow("size is a word") << u"DimensioneCarattere=grande"_s << true << true << false;
    QTest::newRow("flag is a word") << u"Italico=forse"_s << true << true << true;
}

void TestClientInfo::conversionErrorKeepsEarlierKeys()
{
    QFETCH(QString, badLine);
    QFETCH(bool, stileApplied);
    QFETCH(bool, familyApplied);
    QFETCH(bool, sizeApplied);

    // The bad line comes first so that it wins over the good value below it.
    const QStringList lines{
        badLine, u"Username=bruno"_s, u"Host=10.1.1.1"_s, u"Port=6300"_s, u"FileDir=/srv/in/"_s,
        u"Stile=2"_s, u"Tipo=Tramella"_s, u"MessaggioPopUp=False"_s, u"NomeCarattere=Serif"_s,
        u"DimensioneCarattere=12"_s, u"ColoreCarattere=255"_s, u"Grassetto=-1"_s, u"Italico=-1"_s,
        u"ColoreSfondo=0"_s, u"ColoreMenu=0"_s,
    };
    OptionFields fields;
    ClientSettings settings;
    const ClientSettings defaults;
    // A failed conversion returns false, yet the keys taken before it stay applied.
    QVERIFY(!readClientInfoKeys(lines, fields, settings));

    // The connection fields are filled in every row, so the reader takes them before Stile.
    QCOMPARE(fields.Username, u"bruno"_s);
    QCOMPARE(fields.Host, u"10.1.1.1"_s);
    QCOMPARE(fields.Port, u"6300"_s);
    QCOMPARE(fields.FileDir, u"/srv/in/"_s);
    QCOMPARE(fields.Stile, stileApplied ? 2 : OptionFields().Stile);
    // Tipo is applied together with Stile, or not at all.
    QCOMPARE(settings.Tipo, stileApplied ? u"Tramella"_s : defaults.Tipo);
    QCOMPARE(settings.Carattere.family, familyApplied ? u"Serif"_s : defaults.Carattere.family);
    QCOMPARE(settings.Carattere.pointSize, sizeApplied ? 12 : defaults.Carattere.pointSize);
    // Italico comes after Grassetto and before the colours: a bad flag keeps bold only.
    QCOMPARE(settings.Carattere.bold, sizeApplied);
    QCOMPARE(settings.Carattere.italic, false);
    // The colours come after Italico, so every row leaves them at their defaults.
    QCOMPARE(settings.ColoreSfondo, defaults.ColoreSfondo);
    QCOMPARE(settings.ColoreMenu, defaults.ColoreMenu);
}

void TestClientInfo::falseStyleFlagRemovesNothing()
{
    OptionFields fields;
    ClientSettings settings;
    settings.Carattere.bold = true;
    QVERIFY(readClientInfoKeys({u"Grassetto=0"_s, u"Italico=False"_s}, fields, settings));
    // A false flag leaves the flag as it was, so the file can switch a style on but never off.
    QVERIFY(settings.Carattere.bold);
    QVERIFY(!settings.Carattere.italic);
}

namespace {

// Uses a non-ASCII name, a folder with a space in it and a negative menu colour, which must all
// survive a write followed by a read.
ClientSettings sampleSettings(const QString &programDir)
{
    ClientSettings settings;
    settings.ProgramDir = programDir;
    settings.Username = u"Niccolò"_s;
    settings.Host = u"10.0.0.2"_s;
    settings.Port = 6400;
    settings.FileDir = programDir + u"/in arrivo/"_s;
    settings.Tipo = u"Tramella"_s;
    settings.MessaggioPopUp = false;
    settings.Stile = 1;
    settings.Carattere = {u"DejaVu Serif"_s, 13, 128, true, false, true, false};
    settings.ColoreSfondo = 15790320;
    settings.ColoreMenu = -2147483633;
    return settings;
}

QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    // An unreadable file gives an empty array, so the comparisons that follow fail instead of
    // crashing.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

void TestClientInfo::writesNineteenLinesThatReadBack()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const ClientSettings saved = sampleSettings(dir.path());
    const QString path = ClientInfoFile::path(dir.path());
    QVERIFY(ClientInfoFile::write(path, ClientInfoFile::lines(saved)));

    const QByteArray bytes = fileBytes(path);
    QVERIFY(bytes.endsWith("\r\n"));
    // Counting "\r\n" and LF alike proves that each of the 19 lines, the last one included, ends
    // in CR LF and that no lone LF appears.
    QCOMPARE(bytes.count("\r\n"), 19);
    QCOMPARE(bytes.count('\n'), 19);
    // Splitting on LF leaves each line with its CR, hence the '\r' in every expected line.
    const QList<QByteArray> written = bytes.split('\n');
    // The name is written as UTF-8 bytes.
    QCOMPARE(written.at(0), "Username=Niccol\xc3\xb2\r");
    QCOMPARE(written.at(6), "MessaggioPopUp=0\r");
    QCOMPARE(written.at(8), "----StiliCarattere----\r");
    QCOMPARE(written.at(12), "Grassetto=-1\r");
    QCOMPARE(written.at(16), "--FineStiliCarattere--\r");
    QCOMPARE(written.at(18), "ColoreMenu=-2147483633\r");

    QStringList lines;
    QVERIFY(ClientInfoFile::read(path, lines));
    OptionFields fields;
    ClientSettings loaded;
    // ProgramDir is copied from saved, so that the whole-struct comparison below tests only what
    // came from the file.
    loaded.ProgramDir = saved.ProgramDir;
    // These steps mirror loading: the keys go into fields and settings, then the connection fields
    // are taken without an error text, then Username is set.
    QVERIFY(readClientInfoKeys(lines, fields, loaded));
    QVERIFY(takeConnectionFields(fields, loaded, nullptr));
    loaded.Username = fields.Username;
    QCOMPARE(loaded, saved);
}

void TestClientInfo::savingTwiceGivesIdenticalFiles()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = ClientInfoFile::path(dir.path());
    const QStringList lines = ClientInfoFile::lines(sampleSettings(dir.path()));
    QVERIFY(ClientInfoFile::write(path, lines));
    const QByteArray first = fileBytes(path);
    QVERIFY(ClientInfoFile::write(path, lines));
    // The second save gives identical bytes, so writing replaces the file rather than appending to
    // it.
    QCOMPARE(fileBytes(path), first);
}

void TestClientInfo::missingFileLeavesLinesAlone()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QStringList lines{u"kept"_s};
    // A missing file returns false and leaves the caller's list unchanged.
    QVERIFY(!ClientInfoFile::read(ClientInfoFile::path(dir.path()), lines));
    QCOMPARE(lines, QStringList{u"kept"_s});
}

void TestClientInfo::failedWriteKeepsOldFile()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // A folder where the file should be: the write fails and the folder stays.
    const QString path = ClientInfoFile::path(dir.path());
    // path() names ClientInfo inside the folder, so this directory sits exactly where the file
    // would go.
    QVERIFY(QDir(dir.path()).mkdir(u"ClientInfo"_s));
    QVERIFY(!ClientInfoFile::write(path, {u"Username=x"_s}));
    QVERIFY(QFileInfo(path).isDir());
    // A parent folder that does not exist also makes the write fail.
    QVERIFY(!ClientInfoFile::write(dir.filePath(u"missing/ClientInfo"_s), {u"Username=x"_s}));
}

void TestClientInfo::unusablePortStopsTakingFields_data()
{
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("error");
    // Text that is not a number gets the integer message. Zero, negative values and values above
    // 65535 get the range message, which quotes the text as typed.
    QTest::newRow("no number") << u"62a55"_s << u"\"62a55\" non è un numero intero valido."_s;
    QTest::newRow("past the last port") << u"70000"_s << u"\"70000\" non è una porta valida: usa un numero da 1 a 65535."_s;
    QTest::newRow("zero") << u"0"_s << u"\"0\" non è una porta valida: usa un numero da 1 a 65535."_s;
    QTest::newRow("negative") << u"-6255"_s << u"\"-6255\" non è una porta valida: usa un numero da 1 a 65535."_s;
}

void TestClientInfo::unusablePortStopsTakingFields()
{
    QFETCH(QString, port);
    QFETCH(QString, error);
    OptionFields fields;
    fields.Host = u"10.9.9.9"_s;
    fields.Port = port;
    fields.FileDir = u"/elsewhere/"_s;
    fields.Stile = 0;
    ClientSettings settings;
    const ClientSettings before = settings;
    QString shown;
    QVERIFY(!takeConnectionFields(fields, settings, &shown));
    QCOMPARE(shown, error);
    // Host is already taken when the port check fails, while Port, FileDir and Stile keep their
    // earlier values.
    QCOMPARE(settings.Host, u"10.9.9.9"_s);
    QCOMPARE(settings.Port, before.Port);
    QCOMPARE(settings.FileDir, before.FileDir);
    QCOMPARE(settings.Stile, before.Stile);
}

QTEST_GUILESS_MAIN(TestClientInfo)
#include "tst_clientinfo.moc"
