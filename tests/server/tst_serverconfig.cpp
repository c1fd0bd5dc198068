/*
 * Checks how ServerConfig builds ServerSettings from the defaults, an INI configuration file and
 * command-line options, or else yields a single error line. Each test gets a fresh temporary
 * folder, and `writeFile` puts the file there unless its text is null. `configFor` registers
 * ServerConfig's options on a QCommandLineParser, parses the arguments after replacing "%file" and
 * "%dir", and the test then calls load. Data-driven rows compare the resulting settings or the
 * exact error text. Other tests cover certificates named relative to the file, loading the same
 * config again after the file changes, and whether every option in the help table appears in the
 * manual page and the README.
 */
#include <functional>
#include <memory>

#include <QCommandLineParser>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include "serverconfig.h"
#include "testcertificates.h"

// Lets ServerSettings serve as a column type in the data tables.
Q_DECLARE_METATYPE(ServerSettings)

namespace {

// Starts from the defaults and applies `change`, so each row spells out only what differs from
// them.
ServerSettings settingsWith(const std::function<void(ServerSettings &)> &change)
{
    ServerSettings settings;
    change(settings);
    return settings;
}

// A single address in a list is expected as a full-length prefix: 32 for IPv4 and 128 for IPv6.
Subnet subnet(const char *address, int length)
{
    return {QHostAddress(QLatin1String(address)), length};
}

} // namespace

// The server's settings from the defaults, a configuration file and the
// command line, and the one line that tells what is wrong with them.
class TestServerConfig : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void reads_data();
    void reads();
    void refuses_data();
    void refuses();
    void certificatePairIsReadBesideTheFile();
    void eachLoadReadsTheFileAgain();
    void everyOptionIsDocumented_data();
    void everyOptionIsDocumented();

private:
    // Writes `text` as the configuration file, unless it is null.
    void writeFile(const QString &text);
    // The configuration of a server started with `arguments` (the program
    // name aside), "%file" and "%dir" standing for the file and its folder.
    ServerConfig configFor(QStringList arguments) const;
    QString expand(QString text) const;

    // Made once in initTestCase and shared by every test.
    std::unique_ptr<TestCertificates> m_certificates;
    // A new folder for each test, so a file written by one row is never read by the next.
    std::unique_ptr<QTemporaryDir> m_dir;
    // Reset by init each time, because certificatePairIsReadBesideTheFile points it into the
    // certificates folder.
    QString m_file;
};

void TestServerConfig::initTestCase()
{
    m_certificates = std::make_unique<TestCertificates>();
    // A self-signed pair named "server". certificatePairIsReadBesideTheFile expects server.pem and
    // server.key in the same folder.
    m_certificates->selfSigned(QStringLiteral("server"));
    QVERIFY2(m_certificates->isValid(), qPrintable(m_certificates->errorString()));
}

void TestServerConfig::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    // Only a path at this point; the file exists only once writeFile has run.
    m_file = m_dir->filePath(QStringLiteral("server.conf"));
}

void TestServerConfig::writeFile(const QString &text)
{
    // A null text means no file at all, as in the "missing file" row. An empty but non-null text
    // still writes an empty file.
    if (text.isNull())
        return;
    QFile file(m_file);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QVERIFY(file.write(expand(text).toUtf8()) >= 0);
}

ServerConfig TestServerConfig::configFor(QStringList arguments) const
{
    for (QString &argument : arguments)
        argument = expand(argument);
    QCommandLineParser parser;
    ServerConfig::addOptions(parser);
    // The program name comes first, because the parser treats the first entry as the program. A
    // parse error is only warned about, and a ServerConfig is built from the parser anyway.
    if (!parser.parse(QStringList{QStringLiteral("Server")} + arguments))
        qWarning("%s", qPrintable(parser.errorText()));
    return ServerConfig(parser);
}

QString TestServerConfig::expand(QString text) const
{
    return text.replace(QLatin1String("%file"), m_file).replace(QLatin1String("%dir"), m_dir->path());
}

void TestServerConfig::reads_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<ServerSettings>("expected");

    // Neither a file nor arguments: load must give the defaults. An empty file does the same in
    // the next row.
    QTest::newRow("defaults") << QString() << QStringList() << ServerSettings();
    QTest::newRow("empty file") << "" << QStringList{"--config", "%file"} << ServerSettings();
    // Lines starting with ; or # and a [General] header are accepted. Every key in the row is then
    // read into its field.
    QTest::newRow("file only")
        << "; the office server\n"
           "# on every interface\n"
           "[General]\n"
           "address = 0.0.0.0\n"
           "port = 7000\n"
           "max-per-address = 3\n"
           "max-sessions = 0\n"
           "registration-timeout = 10\n"
           "flood-rate = 5\n"
           "flood-burst = 8\n"
        << QStringList{"--config", "%file"} << settingsWith([](ServerSettings &s) {
               s.address = QHostAddress::AnyIPv4;
               s.port = 7000;
               s.admission.maxPerAddress = 3;
               s.admission.maxSessions = 0;
               s.admission.registrationTimeoutS = 10;
               s.admission.floodRate = 5;
               s.admission.floodBurst = 8;
           });
    // The last --port wins over both the earlier one and the file. --allow replaces the file's
    // list instead of adding to it, while max-sessions still comes from the file.
    QTest::newRow("command line over file")
        << "port = 7000\nmax-sessions = 5\nallow = 10.0.0.0/8\n"
        << QStringList{"--port", "7001", "--config", "%file", "--allow", "192.168.0.0/16", "--port", "7002"}
        << settingsWith([](ServerSettings &s) {
               s.port = 7002;
               s.admission.maxSessions = 5;
               s.admission.allow = {subnet("192.168.0.0", 16)};
           });
    // Unquoted, QSettings reads a comma list as a list; quoted, as one text.
    QTest::newRow("lists in the file, both families")
        << "allow = 10.0.0.0/8, fd00::/8\ndeny = \"10.1.2.3, ::1 ,10.9.0.0/255.255.0.0\"\n"
        << QStringList{"--config", "%file"} << settingsWith([](ServerSettings &s) {
               s.admission.allow = {subnet("10.0.0.0", 8), subnet("fd00::", 8)};
               s.admission.deny = {subnet("10.1.2.3", 32), subnet("::1", 128), subnet("10.9.0.0", 16)};
           });
    QTest::newRow("lists on the command line, repeated")
        << QString() << QStringList{"--allow", "10.0.0.0/8,fd00::/8", "--allow", "192.168.1.7", "--deny", "::1"}
        << settingsWith([](ServerSettings &s) {
               // A repeated --allow adds to the list, and each value may itself be a comma list.
               s.admission.allow = {subnet("10.0.0.0", 8), subnet("fd00::", 8), subnet("192.168.1.7", 32)};
               s.admission.deny = {subnet("::1", 128)};
           });
    // An empty --deny empties the list that came from the file.
    QTest::newRow("empty list on the command line clears the file's")
        << "deny = 10.0.0.0/8\n" << QStringList{"--config", "%file", "--deny", ""} << ServerSettings();
    QTest::newRow("name and no discovery in the file")
        << "name = Ufficio, piano 2\nno-discovery = true\n" << QStringList{"--config", "%file"}
        << settingsWith([](ServerSettings &s) {
               // The comma stays part of the name, because name is a single value.
               s.name = QStringLiteral("Ufficio, piano 2");
               s.discovery = false;
           });
    QTest::newRow("no-discovery false in the file") << "no-discovery = false\n" << QStringList{"--config", "%file"}
                                                    << ServerSettings();
    QTest::newRow("name and no discovery on the command line over the file")
        << "name = Sala\nno-discovery = false\n"
        << QStringList{"--config", "%file", "--no-discovery", "--name", " Sala è grande "}
        << settingsWith([](ServerSettings &s) {
               // Spaces around the name are trimmed, and a non-ASCII letter is kept.
               s.name = QStringLiteral("Sala è grande");
               s.discovery = false;
           });
}

void TestServerConfig::reads()
{
    QFETCH(QString, file);
    QFETCH(QStringList, arguments);
    QFETCH(ServerSettings, expected);

    writeFile(file);
    QString error;
    const std::optional<ServerSettings> settings = configFor(arguments).load(&error);
    QVERIFY2(settings, qPrintable(error));
    // The separate comparisons show which field differs before the whole-struct check.
    QCOMPARE(settings->address, expected.address);
    QCOMPARE(settings->port, expected.port);
    QCOMPARE(settings->admission.allow, expected.admission.allow);
    QCOMPARE(settings->admission.deny, expected.admission.deny);
    QVERIFY(*settings == expected);
}

void TestServerConfig::refuses_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("message");

    const QStringList withFile{"--config", "%file"};
    // File errors start with the file path, then the key and the quoted value, then the accepted
    // range, which depends on the key.
    QTest::newRow("not a number") << "max-per-address = abc\n" << withFile
                                  << "%file: max-per-address = \"abc\" non è un numero intero tra 0 e 100000.";
    QTest::newRow("negative") << "flood-burst = -1\n" << withFile
                              << "%file: flood-burst = \"-1\" non è un numero intero tra 0 e 1000000.";
    QTest::newRow("fraction") << "registration-timeout = 2.5\n" << withFile
                              << "%file: registration-timeout = \"2.5\" non è un numero intero tra 0 e 3600.";
    QTest::newRow("out of range") << "max-sessions = 1000001\n" << withFile
                                  << "%file: max-sessions = \"1000001\" non è un numero intero tra 0 e 1000000.";
    // Errors from the command line name the option instead of the file and key.
    QTest::newRow("number on the command line")
        << QString() << QStringList{"--flood-rate", "1e3"} << "--flood-rate \"1e3\" non è un numero intero tra 0 e 100000.";
    QTest::newRow("port zero") << "port = 0\n" << withFile << "%file: port = \"0\" non è una porta tra 1 e 65535.";
    // An unquoted comma value is read as a list, which a single port refuses.
    QTest::newRow("comma list for one value") << "port = 1, 2\n" << withFile
                                              << "%file: port = \"1, 2\" non è una porta tra 1 e 65535.";
    QTest::newRow("port on the command line over a good file")
        << "port = 7000\n" << QStringList{"--config", "%file", "--tls-port", "70000"}
        << "--tls-port \"70000\" non è una porta tra 1 e 65535.";
    QTest::newRow("host name for an address") << "address = server.lan\n" << withFile
                                              << "%file: address = \"server.lan\" non è un indirizzo IPv4 o IPv6.";
    QTest::newRow("prefix too long in a list")
        << "allow = 10.0.0.0/8, 10.0.0.0/33\n" << withFile
        << "%file: allow = \"10.0.0.0/33\" non è una rete come 192.168.1.0/24 o fd00::/8, né un indirizzo.";
    QTest::newRow("partial address") << "deny = 10.1\n" << withFile
                                     << "%file: deny = \"10.1\" non è una rete come 192.168.1.0/24 o fd00::/8, né un indirizzo.";
    QTest::newRow("network on the command line")
        << QString() << QStringList{"--deny", "::1,fd00::/129"}
        << "--deny \"fd00::/129\" non è una rete come 192.168.1.0/24 o fd00::/8, né un indirizzo.";
    QTest::newRow("unknown key") << "max-per-adress = 3\n" << withFile
                                 << "%file: chiave sconosciuta max-per-adress = \"3\".";
    // A key under another section is reported with the section as a prefix.
    QTest::newRow("key in a section") << "[server]\nport = 7000\n" << withFile
                                      << "%file: chiave sconosciuta server/port = \"7000\".";
    // Line numbers count from 1.
    QTest::newRow("line without =") << "port = 7000\nmax-sessions 100\n" << withFile
                                    << "%file: la riga 2 \"max-sessions 100\" non è nella forma chiave = valore.";
    QTest::newRow("repeated key")
        << "allow = 10.0.0.0/8\n\nallow = 192.168.0.0/16\n" << withFile
        << "%file: la riga 3 ripete la chiave allow; più valori vanno su una riga, separati da virgole.";
    QTest::newRow("not INI") << "[General\nport = 7000\n" << withFile
                             << "%file: il file non è nel formato INI (righe chiave = valore).";
    QTest::newRow("switch not true or false") << "no-discovery = yes\n" << withFile
                                              << "%file: no-discovery = \"yes\" non è true o false.";
    QTest::newRow("name with a control character")
        << QString() << QStringList{"--name", "Sala\briunioni"} << "--name \"Sala\briunioni\" contiene caratteri di controllo.";
    QTest::newRow("missing file") << QString() << withFile << "%file: il file non esiste.";
    QTest::newRow("certificate without key") << "tls-cert = server.pem\n" << withFile
                                             << "%file: tls-cert = \"server.pem\" richiede anche tls-key.";
    QTest::newRow("key without certificate")
        << QString() << QStringList{"--tls-key", "server.key"} << "--tls-key \"server.key\" richiede anche tls-cert.";
    QTest::newRow("TLS port without certificate")
        << "tls-port = 6256\n" << withFile << "%file: tls-port = \"6256\" richiede tls-cert e tls-key.";
    QTest::newRow("TLS port is the plain port")
        << "tls-cert = a.pem\ntls-key = a.key\ntls-port = 6255\n" << withFile
        << "%file: tls-port = \"6255\" è anche la porta in chiaro: servono due porte diverse.";
    // Relative certificate names are resolved against the configuration file's folder, which is
    // why the message shows %dir.
    QTest::newRow("unreadable certificate")
        << "tls-cert = missing.pem\ntls-key = missing.key\n" << withFile
        << "%file: tls-cert = \"missing.pem\" con tls-key = \"missing.key\" non si può usare: "
           "Impossibile leggere %dir/missing.pem: No such file or directory.";
    QTest::newRow("not a certificate")
        << "tls-cert = server.conf\ntls-key = server.conf\n" << withFile
        << "%file: tls-cert = \"server.conf\" con tls-key = \"server.conf\" non si può usare: "
           "%dir/server.conf non contiene un certificato PEM.";
}

void TestServerConfig::refuses()
{
    QFETCH(QString, file);
    QFETCH(QStringList, arguments);
    QFETCH(QString, message);

    writeFile(file);
    QString error;
    // load gives no settings, and the error must match the expected text exactly once %file and
    // %dir are filled in.
    QVERIFY(!configFor(arguments).load(&error));
    QCOMPARE(error, expand(message));
}

void TestServerConfig::certificatePairIsReadBesideTheFile()
{
    // The configuration file lies beside the certificates and names them without a folder.
    m_file = m_certificates->path(QStringLiteral("server.conf"));
    writeFile(QStringLiteral("tls-cert = server.pem\ntls-key = server.key\ntls-port = 6256\n"));
    QString error;
    const std::optional<ServerSettings> settings = configFor({"--config", "%file"}).load(&error);
    QVERIFY2(settings, qPrintable(error));
    QCOMPARE(settings->tlsCertificateFile, m_certificates->path(QStringLiteral("server.pem")));
    QCOMPARE(settings->tlsKeyFile, m_certificates->path(QStringLiteral("server.key")));
    QCOMPARE(settings->tlsPort, quint16(6256));

    // A key file that holds the certificate instead.
    writeFile(QStringLiteral("tls-cert = server.pem\ntls-key = server.pem\n"));
    // A failed load overwrites the error from the earlier part of the test.
    QVERIFY(!configFor({"--config", "%file"}).load(&error));
    QCOMPARE(error, QStringLiteral("%1: tls-cert = \"server.pem\" con tls-key = \"server.pem\" non si può usare: "
                                   "%2 non contiene una chiave privata PEM senza passphrase.")
                        .arg(m_file, m_certificates->path(QStringLiteral("server.pem"))));
}

void TestServerConfig::eachLoadReadsTheFileAgain()
{
    writeFile(QStringLiteral("max-sessions = 5\n"));
    // The config keeps its parsed command line, while each load reads the file again.
    const ServerConfig config = configFor({"--config", "%file", "--flood-rate", "7"});
    QString error;
    std::optional<ServerSettings> settings = config.load(&error);
    QVERIFY2(settings, qPrintable(error));
    QCOMPARE(settings->admission.maxSessions, 5);

    writeFile(QStringLiteral("max-sessions = five\n"));
    QVERIFY(!config.load(&error));
    QCOMPARE(error, expand("%file: max-sessions = \"five\" non è un numero intero tra 0 e 1000000."));

    writeFile(QStringLiteral("max-sessions = 6\nflood-rate = 1\n"));
    settings = config.load(&error);
    QVERIFY2(settings, qPrintable(error));
    QCOMPARE(settings->admission.maxSessions, 6);
    // The command-line flood rate of 7 still wins over the file's new value of 1.
    QCOMPARE(settings->admission.floodRate, 7);
}

void TestServerConfig::everyOptionIsDocumented_data()
{
    QTest::addColumn<QString>("document");
    QTest::addColumn<QString>("written"); // a pattern of how the document names an option
    // MANUAL_PAGE and README are macros that name the two documents' files.
    QTest::newRow("manual page") << QStringLiteral(MANUAL_PAGE) << QStringLiteral("--%1\\b");
    // The README writes an option in backticks, with or without its dashes.
    QTest::newRow("README") << QStringLiteral(README) << QStringLiteral("`(--)?%1\\b");
}

// The usage text is made from the option table; the documents are written by
// hand and must not fall behind it.
void TestServerConfig::everyOptionIsDocumented()
{
    QFETCH(QString, document);
    QFETCH(QString, written);
    QFile file(document);
    QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(document));
    // A manual page writes each dash of an option as "\-".
    const QString text = QString::fromUtf8(file.readAll()).replace(QStringLiteral("\\-"), QStringLiteral("-"));
    for (const ServerConfig::OptionHelp &option : ServerConfig::help()) {
        // Takes the first space-separated word of the syntax and drops its first two characters: a
        // syntax such as --port followed by an argument gives "port".
        const QString name = option.syntax.section(QLatin1Char(' '), 0, 0).mid(2);
        // The \b keeps a name from matching only as the start of a longer word.
        QVERIFY2(text.contains(QRegularExpression(written.arg(name))), qPrintable(name + QStringLiteral(" is missing")));
    }
}

QTEST_GUILESS_MAIN(TestServerConfig)
#include "tst_serverconfig.moc"
