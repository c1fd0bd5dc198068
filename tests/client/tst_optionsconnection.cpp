#include <memory>

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>

#include "clientinfofile.h"
#include "clientstartup.h"
#include "freeport.h"
#include "optionsdialogtest.h"
#include "serverprocess.h"
#include "testcertificates.h"

using namespace Qt::StringLiterals;
using Outcome = ConnectionSelfTest::Outcome;

namespace {

// The only address that searches are given.
const QHostAddress Loopback(QHostAddress::LocalHost);

// Every column of a tree row, so that a whole row compares in one QCOMPARE.
QStringList rowTexts(const QTreeWidgetItem *item)
{
    QStringList texts;
    for (int column = 0; column < item->columnCount(); ++column)
        texts.append(item->text(column));
    return texts;
}

} // namespace

// The page "Connessione" of the options dialog: "Cerca" and "Verifica
// connessione" against the Server program on 127.0.0.1, and the search that
// the first start offers. Every search asks 127.0.0.1 only.
class TestOptionsConnection : public OptionsDialogTest
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void searchListsServersAndChoosingFillsFields_data();
    void searchListsServersAndChoosingFillsFields();
    void nothingFoundIsSaidPlainly();
    void checkShowsItsLinesAsTheyCome();
    void checkOfAPortThatIsNone();
    void firstStartOffersSearch_data();
    void firstStartOffersSearch();

private:
    TFormOpzioni *createDialog();
    // Cerca is disabled while a search or check runs, and the tests read it being enabled as the
    // end.
    bool searchOrCheckEnded() const { return child<QPushButton>(u"ButtonCerca"_s)->isEnabled(); }
};

void TestOptionsConnection::init()
{
    // Unlike TestOptions, init registers nothing: createDialog does it, while
    // firstStartOffersSearch leaves the windows to ClientStartup.
    freshSettings();
}

void TestOptionsConnection::cleanup()
{
    dropDialog();
}

TFormOpzioni *TestOptionsConnection::createDialog()
{
    clientWindows().settings = &m_settings;
    clientWindows().preferences = &m_preferences;
    // No chat window look is given.
    m_dialog = std::make_unique<TFormOpzioni>(nullptr, nullptr);
    // Must come before any search, so that Cerca asks Loopback only.
    m_dialog->setSearchTargets({Loopback});
    m_dialog->show();
    auto *pages = child<QTabWidget>(u"PageControl"_s);
    pages->setCurrentWidget(child<QWidget>(u"TabSheetConnessione"_s));
    return m_dialog.get();
}

void TestOptionsConnection::searchListsServersAndChoosingFillsFields_data()
{
    // serverTls tells whether the server also listens with TLS, and encrypted whether the box is
    // ticked before a row is chosen.
    QTest::addColumn<bool>("serverTls");
    QTest::addColumn<bool>("encrypted");
    QTest::newRow("plain") << false << false;
    QTest::newRow("TLS server, plain connection") << true << false;
    QTest::newRow("TLS server, encrypted connection") << true << true;
}

void TestOptionsConnection::searchListsServersAndChoosingFillsFields()
{
    QFETCH(bool, serverTls);
    QFETCH(bool, encrypted);

    TestCertificates certificates;
    QVERIFY2(certificates.isValid(), qPrintable(certificates.errorString()));
    const CertificateFiles files = certificates.selfSigned(u"server"_s);
    // One port for plain connections and one for TLS.
    const quint16 port = freeTcpPort();
    const quint16 tlsPort = freeTcpPort();
    QStringList arguments{u"--address"_s, u"127.0.0.1"_s, u"--port"_s, QString::number(port), u"--name"_s,
                          u"Sala riunioni"_s};
    if (serverTls) {
        arguments << u"--tls-cert"_s << files.certificate << u"--tls-key"_s << files.key << u"--tls-port"_s
                  << QString::number(tlsPort);
    }
    ServerProcess server;
    QVERIFY2(server.start(arguments), qPrintable(server.errorString()));

    createDialog();
    // A host that the chosen row must replace.
    child<QLineEdit>(u"EditHost"_s)->setText(u"server.lan"_s);
    child<QLineEdit>(u"EditPort"_s)->setText(QString::number(port));
    child<QCheckBox>(u"CheckBoxConnessioneCifrata"_s)->setChecked(encrypted);
    auto *found = child<QTreeWidget>(u"ListServerTrovati"_s);
    auto *status = child<QLabel>(u"LabelEsito"_s);
    QTest::mouseClick(child<QPushButton>(u"ButtonCerca"_s), Qt::LeftButton);
    QVERIFY(found->isVisible());
    QCOMPARE(status->text(), u"Ricerca dei server sulla rete locale, porta %1…"_s.arg(port));
    // Verifica is disabled while the search runs.
    QVERIFY(!child<QPushButton>(u"ButtonVerifica"_s)->isEnabled());

    // The row must appear within 1.5 s, before the search ends.
    QTRY_COMPARE_WITH_TIMEOUT(found->topLevelItemCount(), 1, 1500);
    // The TLS column names the TLS port when the server has one.
    const QString tls = serverTls ? u"sì, porta %1"_s.arg(tlsPort) : u"no"_s;
    QCOMPARE(rowTexts(found->topLevelItem(0)),
             (QStringList{u"Sala riunioni"_s, u"127.0.0.1"_s, QString::number(port), tls, u"0"_s}));
    QTRY_VERIFY_WITH_TIMEOUT(searchOrCheckEnded(), 2000);
    QCOMPARE(status->text(), u"Scegli un server per usarne l'indirizzo e la porta."_s);

    found->setCurrentItem(found->topLevelItem(0));
    QCOMPARE(child<QLineEdit>(u"EditHost"_s)->text(), u"127.0.0.1"_s);
    // The port is the TLS one only when the server has TLS and the box is ticked; a TLS server
    // with the box clear gives the plain port.
    QCOMPARE(child<QLineEdit>(u"EditPort"_s)->text(), QString::number(serverTls && encrypted ? tlsPort : port));
}

void TestOptionsConnection::nothingFoundIsSaidPlainly()
{
    createDialog();
    // A free port, so that no server answers.
    child<QLineEdit>(u"EditPort"_s)->setText(QString::number(freeTcpPort()));
    QTest::mouseClick(child<QPushButton>(u"ButtonCerca"_s), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(searchOrCheckEnded(), 2000);
    QCOMPARE(child<QLabel>(u"LabelEsito"_s)->text(), u"Nessun server trovato sulla rete locale."_s);
    QVERIFY(child<QLabel>(u"LabelEsito"_s)->isVisible());
    // The empty list is hidden and only the label tells the outcome.
    QVERIFY(!child<QTreeWidget>(u"ListServerTrovati"_s)->isVisible());
}

// Against a port where nothing listens: one problem, the checks that need a
// server not made, and a list that fills line by line.
void TestOptionsConnection::checkShowsItsLinesAsTheyCome()
{
    createDialog();
    const quint16 port = freeTcpPort(1);
    child<QLineEdit>(u"EditHost"_s)->setText(u"127.0.0.1"_s);
    child<QLineEdit>(u"EditPort"_s)->setText(QString::number(port));
    auto *lines = child<QListWidget>(u"ListVerifica"_s);
    QTest::mouseClick(child<QPushButton>(u"ButtonVerifica"_s), Qt::LeftButton);
    QVERIFY(lines->isVisible());
    QVERIFY(!child<QTreeWidget>(u"ListServerTrovati"_s)->isVisible());
    // At least two lines before the check ends prove that lines show as they arrive.
    QTRY_VERIFY_WITH_TIMEOUT(lines->count() >= 2, 2000);
    QVERIFY(!searchOrCheckEnded());

    QTRY_VERIFY_WITH_TIMEOUT(searchOrCheckEnded(), 5000);
    QCOMPARE(lines->count(), 5);
    QCOMPARE(lines->item(0)->text(), u"Indirizzo del server: 127.0.0.1"_s);
    QCOMPARE(lines->item(1)->text(), u"Porta %1 del server: rifiutata, nessun server è in ascolto"_s.arg(port));
    // Each line keeps its Outcome in Qt::UserRole.
    QCOMPARE(lines->item(1)->data(Qt::UserRole).value<Outcome>(), Outcome::Problem);
    QCOMPARE(lines->item(4)->data(Qt::UserRole).value<Outcome>(), Outcome::NotChecked);
    QCOMPARE(child<QLabel>(u"LabelEsito"_s)->text(), u"Verifica finita: un problema."_s);
}

void TestOptionsConnection::checkOfAPortThatIsNone()
{
    createDialog();
    // 70000 is above the 65535 limit.
    child<QLineEdit>(u"EditPort"_s)->setText(u"70000"_s);
    QTest::mouseClick(child<QPushButton>(u"ButtonVerifica"_s), Qt::LeftButton);
    // Refused at once: no list is shown and no check runs.
    QCOMPARE(child<QLabel>(u"LabelEsito"_s)->text(), u"\"70000\" non è una porta valida: usa un numero da 1 a 65535."_s);
    QVERIFY(!child<QListWidget>(u"ListVerifica"_s)->isVisible());
    QVERIFY(searchOrCheckEnded());
}

void TestOptionsConnection::firstStartOffersSearch_data()
{
    // clientInfo tells whether a ClientInfo file exists, answer is the reply to the offer, and
    // asked whether the offer is expected.
    QTest::addColumn<bool>("clientInfo");
    QTest::addColumn<bool>("answer");
    QTest::addColumn<bool>("asked");
    QTest::newRow("first start, search") << false << true << true;
    QTest::newRow("first start, no search") << false << false << true;
    QTest::newRow("ClientInfo there") << true << true << false;
}

void TestOptionsConnection::firstStartOffersSearch()
{
    QFETCH(bool, clientInfo);
    QFETCH(bool, answer);
    QFETCH(bool, asked);

    if (clientInfo)
        QVERIFY(ClientInfoFile::write(ClientInfoFile::path(m_dir->path()), {u"Username=anna"_s}));
    m_prompts->confirmAnswers = {answer};
    ClientStartup startup(m_settings);
    startup.createWindows();
    TFormOpzioni *options = clientWindows().options;
    options->setSearchTargets({Loopback});
    // The offer comes once the windows are on screen, before anything is typed.
    QVERIFY(m_prompts->questions.isEmpty());
    // Lets queued events run; the offer is only expected after this.
    QTest::qWait(0);
    if (asked)
        QTRY_COMPARE_WITH_TIMEOUT(m_prompts->questions, QStringList{u"Cercare un server sulla rete locale?"_s}, 1000);
    else
        QCOMPARE(m_prompts->questions, QStringList());
    // The options dialog shows only when the offer was made and accepted.
    const bool searching = asked && answer;
    QCOMPARE(options->isVisible(), searching);
    if (!searching)
        return;
    const auto *pages = requiredChild<QTabWidget>(options, u"PageControl"_s);
    QCOMPARE(pages->currentWidget()->objectName(), u"TabSheetConnessione"_s);
    // With no ClientInfo file, the search uses port 6255.
    QCOMPARE(requiredChild<QLabel>(options, u"LabelEsito"_s)->text(),
             u"Ricerca dei server sulla rete locale, porta 6255…"_s);
    // Waits until the search ends before the test finishes.
    QTRY_VERIFY_WITH_TIMEOUT(requiredChild<QPushButton>(options, u"ButtonCerca"_s)->isEnabled(), 2000);
}

QTEST_MAIN(TestOptionsConnection)
#include "tst_optionsconnection.moc"
