/*
 * Exercises PreferencesFile, which saves a Preferences record as Key=Value text lines in a program
 * folder and loads them back. Each test function gets a new QTemporaryDir from init, and cleanup
 * restores that folder's permissions before removing it. The tests fix the exact saved bytes and
 * the tolerant reading of hand-edited files. They also check the partial result and the short
 * error text for bad files, and that failed loads and saves leave the record and the folder as
 * they were. The toString overload lets QCOMPARE print two differing records field by field.
 */
#include "preferences.h"

#include <memory>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

// Shown by QCOMPARE when two records differ.
char *toString(const Preferences &values)
{
    // QTest::toString returns a newly allocated char buffer, which QCOMPARE frees after printing
    // it.
    return QTest::toString(QStringLiteral("{notifiche %1, solo privati %2, suono %3, riconnessione %4, "
                                          "cronologia %5, giorni %6, righe %7, cifrata %8, prima del collegamento %9}")
                               .arg(values.desktopNotifications)
                               .arg(values.privateOnly)
                               .arg(values.sound)
                               .arg(values.autoReconnect)
                               .arg(values.saveHistory)
                               .arg(values.keepDays)
                               .arg(values.historyLines)
                               .arg(values.encryptedConnection)
                               .arg(values.showEarlierLines));
}

namespace {

QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    // A missing or unopenable file reads as empty bytes, so a comparison against expected contents
    // fails instead of stopping the test.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeBytes(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    // True only when the file opened and every byte went out in the one write call.
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Every value other than its default, the numbers at the ends of their ranges.
Preferences flipped()
{
    // Starts from the defaults so that each flag becomes the opposite of its own default, whatever
    // that default is.
    Preferences values;
    values.desktopNotifications = !values.desktopNotifications;
    values.privateOnly = !values.privateOnly;
    values.sound = !values.sound;
    values.autoReconnect = !values.autoReconnect;
    values.saveHistory = !values.saveHistory;
    // The saved file in savedFileReadsBack shows this top end as 36500.
    values.keepDays = Preferences::MaxKeepDays;
    // historyLines and awayAfterMinutes sit at 0, the bottom of their ranges.
    values.historyLines = 0;
    values.encryptedConnection = !values.encryptedConnection;
    values.showEarlierLines = !values.showEarlierLines;
    values.awayAfterMinutes = 0;
    return values;
}

// Every byte value a few times over, line ends and "=" included.
QByteArray junk()
{
    QByteArray bytes;
    // 4 rounds of 256 values give 1024 bytes, NUL and CR included.
    for (int round = 0; round < 4; ++round) {
        for (int value = 0; value < 256; ++value)
            bytes += char(value);
    }
    return bytes;
}

} // namespace

class TestPreferences : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void savedFileReadsBack();
    void missingFileKeepsDefaults();
    void lenientReading();
    void badFiles_data();
    void badFiles();
    void unreadableFileChangesNothing();
    void failedSave_data();
    void failedSave();

private:
    QString filePath() const { return PreferencesFile::path(m_dir->path()); }

    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestPreferences::init()
{
    // QTest calls init before every test function, so each one starts with an empty folder of its
    // own.
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

void TestPreferences::cleanup()
{
    // A test may have taken the folder's write permission away.
    QFile::setPermissions(m_dir->path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // Resetting deletes the folder and its entries, which needs the write permission just restored
    // on the folder.
    m_dir.reset();
}

void TestPreferences::savedFileReadsBack()
{
    QString error;
    // Every field differs from its default, so each line of the file checked below carries a
    // non-default value.
    QVERIFY(PreferencesFile::save(m_dir->path(), flipped(), &error));
    QVERIFY(error.isEmpty());
    // The format: one Key=Value per line, LF line ends, flags as True or False, numbers in
    // decimal, keys in this fixed order, and a final newline.
    QCOMPARE(fileBytes(filePath()),
             "NotificheDesktop=False\nSoloMessaggiPrivati=True\nSuono=True\nRiconnessioneAutomatica=False\n"
             "SalvaCronologia=False\nGiorniCronologia=36500\nRigheCronologia=0\nConnessioneCifrata=True\n"
             "MessaggiPrimaDelCollegamento=False\nAssenteDopoMinuti=0\n");

    Preferences loaded;
    QVERIFY(PreferencesFile::load(m_dir->path(), loaded, &error));
    QCOMPARE(loaded, flipped());
    QVERIFY(error.isEmpty());

    // Saving over an existing file replaces it whole.
    QVERIFY(PreferencesFile::save(m_dir->path(), Preferences(), &error));
    QVERIFY(PreferencesFile::load(m_dir->path(), loaded, &error));
    QCOMPARE(loaded, Preferences());
    // Only the preferences file remains: the replacing save leaves no backup or temporary copy
    // beside it.
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files), QStringList{u"Preferenze"_s});
}

void TestPreferences::missingFileKeepsDefaults()
{
    Preferences loaded;
    QString error;
    // A missing file is not an error: load succeeds, the defaults stay, and no file is created.
    QVERIFY(PreferencesFile::load(m_dir->path(), loaded, &error));
    QCOMPARE(loaded, Preferences());
    QVERIFY(error.isEmpty());
    QVERIFY(!QFileInfo::exists(filePath()));
}

// Letter case, blanks, blank lines and any line end, as a hand-edited file has them.
void TestPreferences::lenientReading()
{
    // Traced: "  suono = TRUE " gives sound true, a lone CR ends the notifiche line, " 1000 " is
    // trimmed to 1000, "007" reads as 7, and the last line needs no end.
    QVERIFY(writeBytes(filePath(), "\r\n  suono = TRUE \r\n\r\nnotifichedesktop=false\rSoloMessaggiPrivati=True\n"
                                   "righecronologia= 1000 \nGiorniCronologia=007"));
    Preferences loaded;
    QString error;
    const bool read = PreferencesFile::load(m_dir->path(), loaded, &error);
    QVERIFY2(read, qPrintable(error));
    Preferences expected;
    expected.sound = true;
    expected.desktopNotifications = false;
    expected.privateOnly = true;
    expected.historyLines = 1000;
    expected.keepDays = 7;
    // Keys absent from the file keep the values of the record passed in, here the defaults.
    QCOMPARE(loaded, expected);
}

void TestPreferences::badFiles_data()
{
    QTest::addColumn<QByteArray>("contents");
    QTest::addColumn<Preferences>("expected");
    QTest::addColumn<QString>("errorStart");

    // The expected records show that valid lines apply whether they come before or after a bad
    // one.
    Preferences soundOn;
    soundOn.sound = true;
    Preferences reconnectOff;
    reconnectOff.autoReconnect = false;

    QTest::newRow("unknown key") << QByteArray("Volume=True\nSuono=True\n") << soundOn
                                 << u"Chiave sconosciuta: \"Volume\"."_s;
    QTest::newRow("bad value") << QByteArray("Suono=forse\nRiconnessioneAutomatica=False\n") << reconnectOff
                               << u"Valore non valido per Suono: \"forse\"."_s;
    QTest::newRow("empty value") << QByteArray("RiconnessioneAutomatica=False\nSuono=\n") << reconnectOff
                                 << u"Valore non valido per Suono: \"\"."_s;
    QTest::newRow("number is a word") << QByteArray("GiorniCronologia=trenta\nSuono=True\n") << soundOn
                                      << u"Valore non valido per GiorniCronologia: \"trenta\"."_s;
    QTest::newRow("number with a fraction") << QByteArray("Suono=True\nRigheCronologia=2.5\n") << soundOn
                                            << u"Valore non valido per RigheCronologia: \"2.5\"."_s;
    QTest::newRow("number below its range") << QByteArray("GiorniCronologia=-1\nSuono=True\n") << soundOn
                                            << u"Valore non valido per GiorniCronologia: \"-1\"."_s;
    // 1001 is rejected while 1000 loads in lenientReading, so 1000 is the top of historyLines'
    // range.
    QTest::newRow("number above its range") << QByteArray("Suono=True\nRigheCronologia=1001\n") << soundOn
                                            << u"Valore non valido per RigheCronologia: \"1001\"."_s;
    QTest::newRow("away time above its range") << QByteArray("Suono=True\nAssenteDopoMinuti=1000\n") << soundOn
                                               << u"Valore non valido per AssenteDopoMinuti: \"1000\"."_s;
    // Too large for an int: rejected with the text as written, not wrapped into some other number.
    QTest::newRow("number beyond an int") << QByteArray("Suono=True\nGiorniCronologia=99999999999\n") << soundOn
                                          << u"Valore non valido per GiorniCronologia: \"99999999999\"."_s;
    QTest::newRow("flag for a number") << QByteArray("Suono=True\nRigheCronologia=True\n") << soundOn
                                       << u"Valore non valido per RigheCronologia: \"True\"."_s;
    // Flags take only true or false, in any letter case; 1 is not read as a flag.
    QTest::newRow("number for a flag") << QByteArray("Suono=True\nSalvaCronologia=1\n") << soundOn
                                       << u"Valore non valido per SalvaCronologia: \"1\"."_s;
    QTest::newRow("line without key") << QByteArray("Suono True\nSuono=True\n") << soundOn
                                      << u"Riga non valida: \"Suono True\"."_s;
    // Only the first problem is quoted and the rest are counted: Suono=1 is named, Volume=3 and
    // NotificheDesktop=sì make 2 more, and the valid Suono=True still applies.
    QTest::newRow("several problems counted in one text")
        << QByteArray("Suono=1\nSuono=True\nVolume=3\nNotificheDesktop=sì\n") << soundOn
        << u"Valore non valido per Suono: \"1\".\nAltre righe non valide: 2."_s;
    // Only the start of the text is fixed, since what the junk line shows is not; badFiles still
    // checks that the text is short and printable.
    QTest::newRow("binary junk") << junk() + "\nSuono=True\n" + junk() << soundOn << u"Riga non valida: \""_s;
}

void TestPreferences::badFiles()
{
    QFETCH(QByteArray, contents);
    QFETCH(Preferences, expected);
    QFETCH(QString, errorStart);

    QVERIFY(writeBytes(filePath(), contents));
    Preferences loaded;
    QString error;
    // Any bad line makes load return false, yet the record still takes every valid line.
    QVERIFY(!PreferencesFile::load(m_dir->path(), loaded, &error));
    QCOMPARE(loaded, expected);
    QVERIFY2(error.startsWith(errorStart), qPrintable(error));
    // Whatever the file holds, the text fits a message box: short, no control characters.
    QVERIFY(error.size() < 200);
    // Surrogates are let through because each half of a pair counts as non-printable on its own.
    for (const QChar c : error)
        QVERIFY(c == u'\n' || c.isPrint() || c.isSurrogate());
}

void TestPreferences::unreadableFileChangesNothing()
{
    // A folder with the preferences file's name makes opening the file fail.
    QVERIFY(QDir(m_dir->path()).mkdir(u"Preferenze"_s));
    Preferences loaded = flipped();
    QString error;
    QVERIFY(!PreferencesFile::load(m_dir->path(), loaded, &error));
    // A failed read leaves the passed record as it was, not reset to defaults.
    QCOMPARE(loaded, flipped());
    // The message names the file with the platform's native separators.
    QVERIFY2(error.contains(QDir::toNativeSeparators(filePath())), qPrintable(error));
}

void TestPreferences::failedSave_data()
{
    QTest::addColumn<QString>("place");
    QTest::newRow("folder in the file's place") << u"folder"_s;
    QTest::newRow("missing program folder") << u"missing"_s;
    QTest::newRow("read-only program folder") << u"readOnly"_s;
}

void TestPreferences::failedSave()
{
    QFETCH(QString, place);
    QString programDir = m_dir->path();
    const QByteArray existing = "Suono=True\n";
    if (place == u"folder") {
        QVERIFY(QDir(programDir).mkdir(u"Preferenze"_s));
    } else if (place == u"missing") {
        // A program folder that does not exist; save does not create it, so the temporary folder
        // stays empty.
        programDir += u"/mancante"_s;
    } else {
        QVERIFY(writeBytes(filePath(), existing));
        // The owner may still list and enter the folder but not write in it; the earlier file
        // stays readable.
        QVERIFY(QFile::setPermissions(programDir, QFile::ReadOwner | QFile::ExeOwner));
        // If the probe file opens anyway, the permission does not bind this user and the check is
        // skipped.
        if (QFile probe(programDir + u"/prova"_s); probe.open(QIODevice::WriteOnly))
            QSKIP("this user writes in read-only folders");
    }

    QString error;
    QVERIFY(!PreferencesFile::save(programDir, flipped(), &error));
    QVERIFY2(error.contains(QDir::toNativeSeparators(PreferencesFile::path(programDir))), qPrintable(error));
    if (place == u"folder")
        QVERIFY(QFileInfo(filePath()).isDir());
    else if (place == u"readOnly")
        QCOMPARE(fileBytes(filePath()), existing);
    // Nothing is left behind, not even a temporary file.
    const QStringList expectedEntries = place == u"missing" ? QStringList() : QStringList{u"Preferenze"_s};
    // Hidden entries are listed too, so a leftover temporary file with a dot name would show up.
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), expectedEntries);
}

QTEST_GUILESS_MAIN(TestPreferences)
#include "tst_preferences.moc"
