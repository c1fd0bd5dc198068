/*
 * Drives the server window, TForm1, without showing it, through its named child widgets and a few
 * public handlers: fields are set, buttons clicked, and lists and labels read back. Before each
 * test, init gives it a fresh temporary program folder holding the window's Server.ini path, a new
 * window whose message boxes are captured into m_messages instead of shown, and a free port shared
 * with the LineClients helper. Tests that change the configuration write the file and call
 * reopenForm, because the window reads the file when built and again at each start.
 */
#include <memory>

#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include "commatext.h"
#include "freeport.h"
#include "lineclients.h"
#include "packetline.h"
#include "redisserver.h"
#include "ServerMainForm.h"
#include "testcertificates.h"
#include "windowconfigfile.h"

namespace {

QStringList items(const QListWidget *list)
{
    // Gathers the text of every row in order, so a whole list can be compared in one QCOMPARE.
    QStringList texts;
    for (int row = 0; row < list->count(); ++row)
        texts.append(list->item(row)->text());
    return texts;
}

} // namespace

// The server window driven without showing it: start and stop, the user list,
// the log, the indicator and the close refusal.
class TestServerMainForm : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void startsStoppedWithItsDefaults();
    void startAndStopChangeCaptionAndHint();
    void userListAndLogFollowConnections();
    void logNumberingGoesOnAcrossStopAndStart();
    void broadcastIndicatorLightsOnFirstRelay();
    void bindFailuresLeaveServerStopped_data();
    void bindFailuresLeaveServerStopped();
    void closeIsRefusedWhileUsersAreConnected();
    void configurationFileFillsTheFieldsAndServesTls();
    void wrongConfigurationFileKeepsTheServerStopped();
    void configurationFileBesideTheProgramWins();
    void firstStartMakesTheConfigurationFile();
    void redisInTheConfigurationFileSharesTheChat();
    void releaseButtonFreesAProtectedName();

private:
    template<typename T>
    T *component(const char *name) const
    {
        // Children are found by object name and type, the way the window names its widgets.
        return m_form->findChild<T *>(QLatin1String(name));
    }
    void start();
    // Writes `text` as the window's configuration file.
    void writeConfiguration(const QByteArray &text);
    // A new window, which reads the configuration file.
    void reopenForm();

    std::unique_ptr<QTemporaryDir> m_programDir; // where the window looks for Server.ini
    std::unique_ptr<TForm1> m_form;
    // Every text the window would have shown in a message box, in order; tests expect it to stay
    // empty when nothing went wrong.
    QStringList m_messages;
    quint16 m_port = 0;
    // Clients aimed at m_port; setPort must be called again whenever m_port changes.
    LineClients m_clients;
};

void TestServerMainForm::init()
{
    // A new folder per test, so no Server.ini written by an earlier test is read.
    m_programDir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_programDir->isValid());
    m_form = std::make_unique<TForm1>(m_programDir->filePath(QStringLiteral("Server.ini")));
    m_messages.clear();
    // Captures message boxes so they neither block the test nor go unseen; every newly built
    // window must have this hook installed again.
    m_form->setMessageBox([this](const QString &text) { m_messages.append(text); });
    m_port = freeTcpPort();
    m_clients.setPort(m_port);
}

void TestServerMainForm::cleanup()
{
    // The clients go first, then the window, so each test ends with no connection and no server.
    m_clients.clear();
    m_form.reset();
}

void TestServerMainForm::start()
{
    // Only the port is typed; the address field keeps whatever it holds, by default 127.0.0.1.
    component<QLineEdit>("EditServerPort")->setText(QString::number(m_port));
    component<QPushButton>("ButtonConnect")->click();
}

void TestServerMainForm::startsStoppedWithItsDefaults()
{
    QCOMPARE(m_form->windowTitle(), "Message Server V 0.1");
    QCOMPARE(m_form->size(), QSize(432, 203));
    QCOMPARE(component<QLineEdit>("EditServerIp")->text(), "127.0.0.1");
    QCOMPARE(component<QLineEdit>("EditServerPort")->text(), "6255");
    QCOMPARE(component<QPushButton>("ButtonConnect")->text(), "Connetti");
    QCOMPARE(component<QPushButton>("ButtonConnect")->toolTip(), "Connetti il Server");
    // The indicator is a 9×9 label at a fixed place and starts with no pixmap.
    QCOMPARE(component<QLabel>("ImageBroadCastMessage")->geometry(), QRect(312, 40, 9, 9));
    QVERIFY(component<QLabel>("ImageBroadCastMessage")->pixmap().isNull());
    QVERIFY(!m_form->isListening());
}

void TestServerMainForm::startAndStopChangeCaptionAndHint()
{
    auto *button = component<QPushButton>("ButtonConnect");
    start();
    QVERIFY(m_form->isListening());
    QCOMPARE(button->text(), "Disconnetti");
    // The hint shown after stopping differs from the one shown before the first start.
    QCOMPARE(button->toolTip(), "Spegni il server");
    LineClient probe;
    QVERIFY(probe.connectTo(m_port));

    button->click();
    QVERIFY(!m_form->isListening());
    QCOMPARE(button->text(), "Connetti");
    QCOMPARE(button->toolTip(), "Avvia il server");
    // Stopping closes open connections and stops listening, and neither step shows a message.
    QVERIFY(probe.waitForClosed());
    QVERIFY(!probe.connectTo(m_port));
    QCOMPARE(m_messages, QStringList());
}

void TestServerMainForm::userListAndLogFollowConnections()
{
    auto *users = component<QListWidget>("ListBoxClients");
    auto *logs = component<QListWidget>("ListBoxLogs");
    start();
    LineClient *a = m_clients.registerUser("ufficio1");
    LineClient *b = m_clients.registerUser("ufficio2");
    QVERIFY(a && b);
    QCOMPARE(items(users), QStringList({"ufficio1", "ufficio2"}));

    a->close();
    QTRY_COMPARE(items(users), QStringList{"ufficio2"});
    // Three entries: the two registrations and the first client's disconnection, numbered from 1.
    QCOMPARE(logs->count(), 3);
    QVERIFY(logs->item(0)->text().startsWith("1: "));
    QVERIFY(logs->item(0)->text().endsWith("> Connessione |From:Server |To:ufficio1 < Avvio Connessione."));
    QVERIFY(logs->item(2)->text().startsWith("3: "));
    QVERIFY(logs->item(2)->text().endsWith("> Disconnessione |From:ufficio1 |To:Server < Disconnessione"));

    users->clear();
    // Refresh rebuilds the list from the server's own users after the widget was emptied by hand.
    component<QPushButton>("ButtonRefresh")->click();
    QCOMPARE(items(users), QStringList{"ufficio2"});

    // Stopping logs every user out and empties the list.
    component<QPushButton>("ButtonConnect")->click();
    QCOMPARE(items(users), QStringList());
    QCOMPARE(logs->count(), 4);
    QVERIFY(logs->item(3)->text().endsWith("> Disconnessione |From:ufficio2 |To:Server < Disconnessione"));
}

void TestServerMainForm::logNumberingGoesOnAcrossStopAndStart()
{
    auto *logs = component<QListWidget>("ListBoxLogs");
    start();
    QVERIFY(m_clients.registerUser("a"));
    component<QPushButton>("ButtonConnect")->click();
    start();
    QVERIFY(m_clients.registerUser("b"));

    QStringList numbers;
    for (const QString &line : items(logs))
        numbers.append(line.section(QLatin1Char(':'), 0, 0));
    // Numbering continues: 1 registers a, 2 is a's disconnection when the server stops, and 3
    // registers b after the restart.
    QCOMPARE(numbers, QStringList({"1", "2", "3"}));
    QVERIFY(logs->item(2)->text().contains("|To:b <"));
}

void TestServerMainForm::broadcastIndicatorLightsOnFirstRelay()
{
    auto *indicator = component<QLabel>("ImageBroadCastMessage");
    start();
    // One registration is enough to light the indicator, and every one of its 81 pixels must be
    // pure green.
    QVERIFY(m_clients.registerUser("a"));
    const QImage image = indicator->pixmap().toImage();
    QCOMPARE(image.size(), QSize(9, 9));
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            QCOMPARE(image.pixelColor(x, y), QColor(Qt::green));
}

void TestServerMainForm::bindFailuresLeaveServerStopped_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("message");

    QTest::newRow("port not a number") << "127.0.0.1" << "62a5" << "Porta non valida: \"62a5\".";
    // Listening would work, on a port the system picks and the window never shows.
    QTest::newRow("port zero") << "127.0.0.1" << "0" << "Porta non valida: \"0\".";
    QTest::newRow("port out of range") << "127.0.0.1" << "70000" << "Porta non valida: \"70000\".";
    QTest::newRow("address not an address") << "server.lan" << "" << "Indirizzo non valido: \"server.lan\".";
    QTest::newRow("address not on this machine") << "192.0.2.1" << "" << "Impossibile avviare il server su 192.0.2.1:";
    QTest::newRow("port in use") << "127.0.0.1" << "" << "Impossibile avviare il server su 127.0.0.1:";
}

void TestServerMainForm::bindFailuresLeaveServerStopped()
{
    QFETCH(QString, address);
    QFETCH(QString, port);
    QFETCH(QString, message);

    QTcpServer occupant;
    QVERIFY(occupant.listen(QHostAddress::LocalHost, m_port));
    component<QLineEdit>("EditServerIp")->setText(address);
    component<QLineEdit>("EditServerPort")->setText(port.isEmpty() ? QString::number(m_port) : port);
    component<QPushButton>("ButtonConnect")->click();

    QCOMPARE(m_messages.size(), 1);
    // Each failure shows exactly one message, and the test fixes only its beginning.
    QVERIFY2(m_messages.first().startsWith(message), qPrintable(m_messages.first()));
    QVERIFY(!m_form->isListening());
    QCOMPARE(component<QPushButton>("ButtonConnect")->text(), "Connetti");
}

void TestServerMainForm::closeIsRefusedWhileUsersAreConnected()
{
    start();
    // Listening with nobody registered: closing is allowed.
    QVERIFY(m_form->FormClose());

    QVERIFY(m_clients.registerUser("a"));
    // With a user registered, close() is refused and the refusal is shown once.
    QVERIFY(!m_form->close());
    QCOMPARE(m_messages, QStringList{"Non è possibile chiudere il Server mentre è connesso!"});

    component<QPushButton>("ButtonConnect")->click();
    // After stopping, closing succeeds without a second message.
    QVERIFY(m_form->close());
    QCOMPARE(m_messages.size(), 1);
}

void TestServerMainForm::writeConfiguration(const QByteArray &text)
{
    QFile file(m_programDir->filePath(QStringLiteral("Server.ini")));
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(text), text.size());
}

void TestServerMainForm::reopenForm()
{
    // The old window is destroyed and a new one reads the file, so the message box hook must be
    // set again.
    m_form = std::make_unique<TForm1>(m_programDir->filePath(QStringLiteral("Server.ini")));
    m_form->setMessageBox([this](const QString &text) { m_messages.append(text); });
}

void TestServerMainForm::configurationFileFillsTheFieldsAndServesTls()
{
    TestCertificates certificates;
    const CertificateFiles tls = certificates.selfSigned(QStringLiteral("server"));
    QVERIFY2(certificates.isValid(), qPrintable(certificates.errorString()));
    // The TLS port is the number after m_port, and the clients follow the new port.
    m_port = freeTcpPort(1);
    m_clients.setPort(m_port);
    const quint16 tlsPort = m_port + 1;
    // The file's port 7000 only fills the field: start() overwrites it, as the test does with the
    // address, while the TLS settings come from the file.
    writeConfiguration(QStringLiteral("address = 127.0.0.2\nport = 7000\ntls-port = %1\ntls-cert = %2\ntls-key = %3\n")
                           .arg(QString::number(tlsPort), tls.certificate, tls.key)
                           .toUtf8());
    reopenForm();
    QCOMPARE(component<QLineEdit>("EditServerIp")->text(), "127.0.0.2");
    QCOMPARE(component<QLineEdit>("EditServerPort")->text(), "7000");

    // The fields say where; the file says the rest.
    component<QLineEdit>("EditServerIp")->setText(QStringLiteral("127.0.0.1"));
    start();
    QVERIFY(m_form->isListening());
    QVERIFY(m_clients.registerUser("ufficio1"));
    LineClient encrypted;
    QVERIFY(encrypted.connectEncrypted(tlsPort, tls.certificate));
    QCOMPARE(m_messages, QStringList());
}

void TestServerMainForm::wrongConfigurationFileKeepsTheServerStopped()
{
    writeConfiguration("max-sessions = molte\n");
    reopenForm();
    // A file that does not parse leaves the default port in the field and shows nothing until a
    // start is tried.
    QCOMPARE(component<QLineEdit>("EditServerPort")->text(), "6255");
    start();
    const QString fileName = m_programDir->filePath(QStringLiteral("Server.ini"));
    // The message names the file, the bad value and its allowed range, then tells how to recover,
    // and the server stays stopped.
    QCOMPARE(m_messages, QStringList{fileName + ": max-sessions = \"molte\" non è un numero intero tra 0 e 1000000.\n"
                                     "Il server resta fermo finché il file non è corretto: "
                                     "correggi il file, o toglilo, e premi di nuovo Connetti."});
    QVERIFY(!m_form->isListening());
    QCOMPARE(component<QPushButton>("ButtonConnect")->text(), "Connetti");

    // Fixed, it is read again at the next start.
    writeConfiguration("max-sessions = 5\n");
    m_messages.clear();
    start();
    QVERIFY(m_form->isListening());
    QCOMPARE(m_messages, QStringList());
}

void TestServerMainForm::configurationFileBesideTheProgramWins()
{
    QTemporaryDir userConfig;
    const QString users = userConfig.filePath(QStringLiteral("Tramella/Server.ini"));
    // With no Server.ini beside the program, the file is looked for in a subfolder of the user's
    // configuration folder.
    QCOMPARE(WindowConfigFile::locate(m_programDir->path(), userConfig.path()), users);
    writeConfiguration("port = 7000\n");
    QCOMPARE(WindowConfigFile::locate(m_programDir->path(), userConfig.path()),
             m_programDir->filePath(QStringLiteral("Server.ini")));

    // An installed window: nothing beside the program, the user's folder from the environment.
    qputenv("XDG_CONFIG_HOME", userConfig.path().toUtf8());
    // Without arguments, locate takes the user folder from XDG_CONFIG_HOME.
    QCOMPARE(WindowConfigFile::locate(), users);
}

void TestServerMainForm::firstStartMakesTheConfigurationFile()
{
    QTemporaryDir userConfig;
    const QString fileName = userConfig.filePath(QStringLiteral("Tramella/Server.ini"));
    // The path's folder does not exist yet; the first successful start creates the file there.
    m_form = std::make_unique<TForm1>(fileName);
    m_form->setMessageBox([this](const QString &text) { m_messages.append(text); });
    start();
    QVERIFY(m_form->isListening());
    QVERIFY(QFileInfo::exists(fileName));
    QVERIFY(m_form->FormClose());
    // A second click stops the server before the window is replaced.
    m_form->ButtonConnectClick();

    // The next window starts with the fields of the first start.
    m_form = std::make_unique<TForm1>(fileName);
    QCOMPARE(component<QLineEdit>("EditServerIp")->text(), "127.0.0.1");
    // The saved port is the one typed at the first start, not the default 6255.
    QCOMPARE(component<QLineEdit>("EditServerPort")->text(), QString::number(m_port));
    QCOMPARE(m_messages, QStringList());
}

void TestServerMainForm::redisInTheConfigurationFileSharesTheChat()
{
    // Needs a local Redis binary; without one the test is skipped rather than failed.
    if (!RedisServer::isInstalled())
        QSKIP(RedisServer::notInstalledMessage);
    RedisServer redis;
    QVERIFY2(redis.start(), qPrintable(redis.errorString()));
    writeConfiguration(QStringLiteral("redis = %1\nnode = finestra\n").arg(redis.url()).toUtf8());
    reopenForm();
    // A second window, a node of its own on the same Redis.
    QTemporaryDir otherDir;
    QFile otherConfiguration(otherDir.filePath(QStringLiteral("Server.ini")));
    QVERIFY(otherConfiguration.open(QIODevice::WriteOnly));
    otherConfiguration.write(QStringLiteral("redis = %1\nnode = altra\n").arg(redis.url()).toUtf8());
    otherConfiguration.close();
    TForm1 other(otherConfiguration.fileName());
    QStringList otherMessages;
    other.setMessageBox([&otherMessages](const QString &text) { otherMessages.append(text); });
    const quint16 otherPort = freeTcpPort();
    other.findChild<QLineEdit *>(QStringLiteral("EditServerPort"))->setText(QString::number(otherPort));
    other.ButtonConnectClick();
    start();

    const auto redisConnections = [](const TForm1 &form) {
        return items(form.findChild<QListWidget *>(QStringLiteral("ListBoxLogs"))).filter("collegato a Redis").size();
    };
    // Each window logs exactly one connection to Redis once both servers have started.
    QTRY_VERIFY(redisConnections(*m_form) == 1 && redisConnections(other) == 1);

    // Each window's users are the whole chat's.
    QVERIFY(m_clients.registerUser("ufficio1"));
    LineClients otherClients(otherPort);
    QVERIFY(otherClients.registerUser("ufficio2"));
    // In the order they registered across the chat.
    const auto listed = [this] {
        // The list is rebuilt on every poll, so QTRY sees the chat-wide state.
        m_form->ButtonRefreshClick();
        return items(component<QListWidget>("ListBoxClients"));
    };
    QTRY_COMPARE(listed(), QStringList({"ufficio1", "ufficio2"}));
    // A name registered through one window is taken for the whole chat.
    QVERIFY(!otherClients.registerUser("ufficio1"));

    // Stopped, the other window's server leaves the chat at once, not when
    // its presence would expire; started again, it is back.
    other.ButtonConnectClick();
    QTRY_COMPARE_WITH_TIMEOUT(listed(), QStringList{"ufficio1"}, 2000);
    other.ButtonConnectClick();
    // The stop closed its old clients; dropping them lets the same helper register afresh.
    otherClients.clear();
    // Restarting connects to Redis again, so the log now holds two such lines.
    QTRY_COMPARE(redisConnections(other), 2);
    QVERIFY(otherClients.registerUser("ufficio3"));
    QTRY_COMPARE(listed(), QStringList({"ufficio1", "ufficio3"}));
    QCOMPARE(m_messages + otherMessages, QStringList());
}

void TestServerMainForm::releaseButtonFreesAProtectedName()
{
    auto *release = component<QPushButton>("ButtonReleaseName");
    // Release is enabled only while the server runs.
    QVERIFY(!release->isEnabled());
    start();
    QVERIFY(release->isEnabled());
    LineClient *anna = m_clients.connectClient();
    QVERIFY(anna);
    // Registers by hand, with an extra field, instead of through registerUser.
    anna->send(packetLine("Connessione", "anna", "Server", "Richiesta di connessione.", {"nomi"}));
    QVERIFY(anna->nextLine() && anna->nextLine()); // the greeting and the grant
    // Protects the name with a comma text whose first field is empty and whose second is the
    // secret; the reply must contain "|fatto%}".
    anna->send(packetLine("Proteggi", "anna", "Server", CommaText::write({{}, "segreto"})));
    QVERIFY(anna->nextLine().value_or("").contains("|fatto%}"));
    anna->close();
    QTRY_VERIFY(items(component<QListWidget>("ListBoxClients")).isEmpty());
    // Once its owner has left, the protected name is refused to a plain registration.
    QVERIFY(!m_clients.registerUser("anna"));

    int asked = 0;
    m_form->setNameQuestion([&asked] {
        ++asked;
        // The answer has spaces around the name; the log line and the later registration show they
        // are trimmed.
        return std::optional<QString>(QStringLiteral(" anna "));
    });
    release->click();
    QCOMPARE(asked, 1);
    auto *logs = component<QListWidget>("ListBoxLogs");
    // The release is the window's latest log line, and afterwards the name can be registered
    // again.
    QTRY_VERIFY(logs->item(logs->count() - 1)->text().endsWith("Nome anna liberato dall'operatore."));
    QVERIFY(m_clients.registerUser("anna"));
    release->click();
    // A second release finds the name no longer protected and says so in a message.
    QTRY_COMPARE(m_messages, QStringList{"Il nome anna non è protetto."});
    // Cancelled: nothing happens.
    m_form->setNameQuestion([] { return std::optional<QString>(); });
    release->click();
    QCOMPARE(m_messages.size(), 1);
}

QTEST_MAIN(TestServerMainForm)
#include "tst_servermainform.moc"
