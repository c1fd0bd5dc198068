/*
 * Tests ServerTrust, which keeps one certificate fingerprint per host and port in a file inside a
 * given folder and decides whether a certificate shown by a server is accepted. The two
 * self-signed certificates are made once in initTestCase and shared by all tests, while init gives
 * each test a fresh temporary folder and fresh FakePrompts, which supply the answers decide asks
 * for and record its questions and errors. The tests check the exact file text that remember
 * writes, that load reports lines it cannot parse and writes them back unchanged, and what each
 * decide outcome asks, reports and keeps. The last test puts a folder where the file belongs.
 */
#include "servertrust.h"

#include "fakeprompts.h"
#include "testcertificates.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSslCertificate>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

// Returns an empty array when the file cannot be opened, so a missing file compares the same as an
// empty one.
QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// True only when the file opens and every byte is written; a short write counts as failure.
bool writeBytes(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// A 32-byte fingerprint made of one repeated byte. For example, fill '\x01' gives 32 bytes of
// 0x01, which the file shows as "01" repeated 32 times with colons between.
QByteArray fingerprintOf(char fill)
{
    return QByteArray(32, fill);
}

} // namespace

// The file ServerFidati and the decisions taken on it, with certificates made
// by openssl; the link that asks for them is tested over TLS in tst_clienttls.
class TestServerTrust : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void keptFingerprintsReadBack();
    void badLinesAreSkippedToldAndKept_data();
    void badLinesAreSkippedToldAndKept();
    void decisions_data();
    void decisions();
    void unreadableFileRefusesEveryCertificate();

private:
    // Asks ServerTrust for the path instead of building it, so the tests follow wherever
    // ServerTrust places its file in the folder.
    QString filePath() const { return ServerTrust(m_dir->path()).path(); }

    std::unique_ptr<TestCertificates> m_certificates;
    QSslCertificate m_certificate;
    QSslCertificate m_otherCertificate;
    // Recreated in init, so each test starts with no trust file.
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<FakePrompts> m_prompts;
};

// The certificates are checked only after both selfSigned calls, and errorString reports a
// generation failure; value(0) gives a null certificate when a file holds none, which the last
// check catches.
void TestServerTrust::initTestCase()
{
    m_certificates = std::make_unique<TestCertificates>();
    const CertificateFiles first = m_certificates->selfSigned(u"first"_s);
    const CertificateFiles other = m_certificates->selfSigned(u"other"_s);
    QVERIFY2(m_certificates->isValid(), qPrintable(m_certificates->errorString()));
    m_certificate = QSslCertificate::fromPath(first.certificate).value(0);
    m_otherCertificate = QSslCertificate::fromPath(other.certificate).value(0);
    QVERIFY(!m_certificate.isNull() && !m_otherCertificate.isNull());
}

void TestServerTrust::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_prompts = std::make_unique<FakePrompts>();
}

void TestServerTrust::cleanup()
{
    m_prompts.reset();
    m_dir.reset();
}

// The three remembered servers show the file format. Each line holds host:port, a space, then
// uppercase hex pairs joined by colons, in the order remembered. "LocalHost" is stored lowercased
// and the IPv6 host is put in brackets.
void TestServerTrust::keptFingerprintsReadBack()
{
    ServerTrust trust(m_dir->path());
    QString error;
    QVERIFY(trust.load(&error));
    // An empty fingerprint is how an unknown server reads.
    QVERIFY(trust.fingerprint(u"127.0.0.1"_s, 5000).isEmpty());
    QVERIFY(trust.remember(u"127.0.0.1"_s, 5000, fingerprintOf('\x01'), &error));
    QVERIFY(trust.remember(u"LocalHost"_s, 5000, fingerprintOf('\xab'), &error));
    QVERIFY(trust.remember(u"::1"_s, 5001, fingerprintOf('\x02'), &error));
    QVERIFY(error.isEmpty());

    const QString ones = QStringList(32, u"01"_s).join(u':');
    QCOMPARE(fileBytes(filePath()),
             (u"127.0.0.1:5000 %1\nlocalhost:5000 %2\n[::1]:5001 %3\n"_s)
                 .arg(ones, QStringList(32, u"AB"_s).join(u':'), QStringList(32, u"02"_s).join(u':'))
                 .toUtf8());
    // Written whole through a temporary file that leaves nothing behind.
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files), QStringList{ServerTrust::FileName});

    // A second object that reads only the file shows the entries outlive the object that wrote
    // them; the lookup of "localhost" matches the lowercased form.
    ServerTrust reread(m_dir->path());
    QVERIFY(reread.load(&error));
    QVERIFY(error.isEmpty());
    QCOMPARE(reread.fingerprint(u"127.0.0.1"_s, 5000), fingerprintOf('\x01'));
    QCOMPARE(reread.fingerprint(u"localhost"_s, 5000), fingerprintOf('\xab'));
    QCOMPARE(reread.fingerprint(u"::1"_s, 5001), fingerprintOf('\x02'));
    // Another port is another server.
    QVERIFY(reread.fingerprint(u"127.0.0.1"_s, 5001).isEmpty());
}

// Each row is one line that load must reject. good is a valid 32-pair fingerprint, so most rows
// break a single rule, and ports 0 and 65536 fall outside the range 1 to 65535.
void TestServerTrust::badLinesAreSkippedToldAndKept_data()
{
    const QByteArray good = QStringList(32, u"0f"_s).join(u':').toUtf8();
    QTest::addColumn<QByteArray>("badLine");
    QTest::newRow("no fingerprint") << QByteArray("10.0.0.1:5000");
    QTest::newRow("no port") << "10.0.0.1 " + good;
    QTest::newRow("port zero") << "10.0.0.1:0 " + good;
    QTest::newRow("port too high") << "10.0.0.1:65536 " + good;
    QTest::newRow("short fingerprint") << QByteArray("10.0.0.1:5000 AB:CD:EF");
    QTest::newRow("fingerprint not hex") << "10.0.0.1:5000 " + QByteArray(good).replace("0f", "zz");
    QTest::newRow("three fields") << "10.0.0.1:5000 " + good + " extra";
    QTest::newRow("open bracket") << "[::1:5000 " + good;
    QTest::newRow("control bytes") << QByteArray("\x01\x02\x7f\xff\xfe:5000 \x03", 13);
}

void TestServerTrust::badLinesAreSkippedToldAndKept()
{
    QFETCH(QByteArray, badLine);
    const QByteArray first = "alfa:5000 " + QStringList(32, u"11"_s).join(u':').toUtf8();
    const QByteArray last = "beta:5000 " + QStringList(32, u"22"_s).join(u':').toUtf8();
    const QByteArray contents = first + "\r\n" + badLine + "\r\n\r\n" + last;
    QVERIFY(writeBytes(filePath(), contents));

    ServerTrust trust(m_dir->path());
    QString error;
    QVERIFY(trust.load(&error));
    QVERIFY2(error.contains(u"righe 2)"_s) && error.contains(ServerTrust::FileName), qPrintable(error));
    QCOMPARE(trust.fingerprint(u"alfa"_s, 5000), fingerprintOf('\x11'));
    QCOMPARE(trust.fingerprint(u"beta"_s, 5000), fingerprintOf('\x22'));

    // Keeping another server writes every line back, the bad one as it was.
    QVERIFY(trust.remember(u"gamma"_s, 5000, fingerprintOf('\x33'), &error));
    const QByteArray written = fileBytes(filePath());
    // After rewriting, the line endings are plain LF, the empty line is kept, the bad line comes
    // back byte for byte, and the new server is appended last.
    QVERIFY(written.startsWith(first + '\n' + badLine + "\n\n" + last + '\n'));
    QVERIFY(written.endsWith("gamma:5000 " + QStringList(32, u"33"_s).join(u':').toUtf8() + '\n'));
}

// Four cases. With nothing kept, the user is asked and the answer gives Accepted or Refused. With
// the same fingerprint kept, the result is Known without asking. With another fingerprint kept,
// the result is Changed without asking, one error names both fingerprints, and the kept entry is
// not replaced, so the answer in that row is never used.
void TestServerTrust::decisions_data()
{
    QTest::addColumn<QString>("kept");    // the certificate kept for the server: "", "same" or "other"
    QTest::addColumn<bool>("answer");     // the user's answer, if asked
    QTest::addColumn<ServerTrust::Decision>("decision");
    QTest::addColumn<bool>("asked");
    QTest::addColumn<QString>("errorStart");
    QTest::addColumn<bool>("keptAfterwards"); // the shown certificate is kept then

    QTest::newRow("first, trusted") << u""_s << true << ServerTrust::Decision::Accepted << true << u""_s << true;
    QTest::newRow("first, refused") << u""_s << false << ServerTrust::Decision::Refused << true << u""_s << false;
    QTest::newRow("same") << u"same"_s << false << ServerTrust::Decision::Known << false << u""_s << true;
    QTest::newRow("changed") << u"other"_s << true << ServerTrust::Decision::Changed << false
                             << u"Il certificato del server è cambiato"_s << false;
}

void TestServerTrust::decisions()
{
    QFETCH(QString, kept);
    QFETCH(bool, answer);
    QFETCH(ServerTrust::Decision, decision);
    QFETCH(bool, asked);
    QFETCH(QString, errorStart);
    QFETCH(bool, keptAfterwards);

    const QByteArray shown = ServerTrust::fingerprintOf(m_certificate);
    const QByteArray other = ServerTrust::fingerprintOf(m_otherCertificate);
    // The kept fingerprint is written by a separate ServerTrust object, so decide has to find it
    // in the file.
    if (!kept.isEmpty())
        QVERIFY(ServerTrust(m_dir->path()).remember(u"127.0.0.1"_s, 5000, kept == u"same"_s ? shown : other));
    m_prompts->confirmAnswers = {answer};

    QCOMPARE(ServerTrust(m_dir->path()).decide(u"127.0.0.1"_s, 5000, m_certificate), decision);

    QCOMPARE(m_prompts->questions.size(), asked ? 1 : 0);
    if (asked) {
        const QString question = m_prompts->questions.constFirst();
        for (const QString &part : {u"127.0.0.1"_s, u"5000"_s, ServerTrust::fingerprintText(shown)})
            QVERIFY2(question.contains(part), qPrintable(question));
    }
    QCOMPARE(m_prompts->errors.size(), errorStart.isEmpty() ? 0 : 1);
    if (!errorStart.isEmpty()) {
        const QString error = m_prompts->errors.constFirst();
        QVERIFY2(error.startsWith(errorStart), qPrintable(error));
        QVERIFY(error.contains(ServerTrust::fingerprintText(shown)));
        QVERIFY(error.contains(ServerTrust::fingerprintText(other)));
    }
    // Reading the file back shows what decide wrote: only Accepted and Known leave the shown
    // fingerprint stored.
    ServerTrust reread(m_dir->path());
    QVERIFY(reread.load());
    QCOMPARE(reread.fingerprint(u"127.0.0.1"_s, 5000) == shown, keptAfterwards);
}

// A yes answer is queued but never used. decide refuses without asking, reports one error, and
// leaves the folder where it was.
void TestServerTrust::unreadableFileRefusesEveryCertificate()
{
    // A folder in the file's place: it exists and reads as nothing.
    QVERIFY(QDir().mkdir(filePath()));
    m_prompts->confirmAnswers = {true};
    QCOMPARE(ServerTrust(m_dir->path()).decide(u"127.0.0.1"_s, 5000, m_certificate), ServerTrust::Decision::Refused);
    QVERIFY(m_prompts->questions.isEmpty());
    QCOMPARE(m_prompts->errors.size(), 1);
    QVERIFY2(m_prompts->errors.constFirst().startsWith(u"Il file "_s), qPrintable(m_prompts->errors.constFirst()));
    QVERIFY(QFileInfo(filePath()).isDir());
}

// No windows are needed, so the test runs without a GUI application.
QTEST_GUILESS_MAIN(TestServerTrust)
#include "tst_servertrust.moc"
