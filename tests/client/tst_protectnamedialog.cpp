/*
 * Checks the windows around name protection: the ButtonProteggiNome button in TFormOpzioni,
 * ProtectNameDialog, and TFormMain showing private messages that waited. A LineServer stands in
 * for the server: it records each line the client sends in lines and sends lines built with
 * packetLine. Passwords go to a FakePasswordStore instead of the desktop keyring, and the names
 * known to be protected live in a temporary folder. init points the global clientWindows at this
 * test's settings and preferences, and cleanup puts back a default ClientWindows after the session
 * is gone. connectClient must run before a dialog sends anything, and nextServerLine then reads
 * the client's lines one by one.
 */
#include "protectnamedialog.h"

#include "NDClientOptionForm.h"
#include "NDMessenger.h"
#include "clientsession.h"
#include "clientsettings.h"
#include "clientwindows.h"
#include "fakepasswordstore.h"
#include "fakeprompts.h"
#include "knownprotectednames.h"
#include "lineserver.h"
#include "messageview.h"
#include "nameprotection.h"
#include "packetline.h"
#include "preferences.h"
#include "requiredchild.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

// The windows of protected names: the options' button, which follows what
// the server granted, and the dialog that sends the request and shows the
// server's answer; and the main window, which shows the private messages
// that waited in its conversation rather than in a box each.

namespace {

constexpr int WaitMs = 5000;

const QByteArray Greeting = packetLine("Connessione", "Server", "anna", {}, {"anna,bruno", "Benvenuto"});

} // namespace

class TestProtectNameDialog : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void buttonFollowsTheGrant_data();
    void buttonFollowsTheGrant();
    void dialogProtectsTheName();
    void passwordsThatDifferAreNotSent();
    void dialogTakesTheProtectionAway();
    void refusalKeepsTheDialogOpen();
    void waitingMessagesAreNotBoxes();

private:
    // Connects; the stand-in server asks for the password first when the name is protected.
    void connectClient(const QByteArray &granted, bool protectedName = false);
    QByteArray nextServerLine();

    std::unique_ptr<FakePrompts> m_prompts;
    // Its lines list holds, in order, each line the client sent; tests clear it and take from its
    // front.
    std::unique_ptr<LineServer> m_server;
    std::unique_ptr<QTemporaryDir> m_folder;
    ClientSettings m_settings;
    Preferences m_preferences;
    quint16 m_port = 0;
    FakePasswordStore m_store;
    std::unique_ptr<ClientSession> m_session;
};

void TestProtectNameDialog::init()
{
    m_prompts = std::make_unique<FakePrompts>();
    m_server = std::make_unique<LineServer>();
    m_folder = std::make_unique<QTemporaryDir>();
    // The settings and preferences are members and outlive each test, so init starts them fresh.
    m_settings = ClientSettings();
    m_settings.ProgramDir = m_folder->path();
    m_settings.Username = QStringLiteral("anna");
    m_port = m_server->listen();
    m_settings.Port = m_port;
    m_preferences = Preferences();
    clientWindows().settings = &m_settings;
    clientWindows().preferences = &m_preferences;
    m_store.passwords.clear();
    m_session = std::make_unique<ClientSession>(m_settings);
    // From here on, the session's name passwords are read from and written to the fake store.
    m_session->namePasswords().setStore(&m_store);
}

void TestProtectNameDialog::cleanup()
{
    m_session.reset();
    clientWindows() = ClientWindows();
    m_folder.reset();
    m_server.reset();
    m_prompts.reset();
}

void TestProtectNameDialog::connectClient(const QByteArray &granted, bool protectedName)
{
    // The spy is made before connecting so a quick grant is still counted.
    QSignalSpy granting(&m_session->serverLink(), &ServerLink::extensionsGranted);
    m_session->serverLink().ConnectToServer();
    // The first recorded line is the client's own opening; the server answers only after it.
    QTRY_COMPARE_WITH_TIMEOUT(m_server->lines.size(), 1, WaitMs);
    m_session->serverLink().Cadencer().stop();
    if (protectedName) {
        // For a protected name the server sends Accesso first and waits for the client's answer,
        // the second recorded line.
        m_server->send(packetLine("Accesso", "Server", "anna", {}));
        QTRY_COMPARE_WITH_TIMEOUT(m_server->lines.size(), 2, WaitMs);
    }
    // Emptied so that nextServerLine starts with what the test itself makes the client send.
    m_server->lines.clear();
    m_server->send(Greeting);
    // The Capacita line carries the granted extensions; the connection counts as ready once
    // extensionsGranted fires.
    m_server->send(packetLine("Capacita", "Server", "anna", {}, {granted}));
    QVERIFY(granting.wait(WaitMs));
}

QByteArray TestProtectNameDialog::nextServerLine()
{
    // On timeout an empty array comes back, so the caller's QCOMPARE fails instead of takeFirst
    // running on an empty list.
    if (!QTest::qWaitFor([this] { return !m_server->lines.isEmpty(); }, WaitMs))
        return {};
    return m_server->lines.takeFirst();
}

void TestProtectNameDialog::buttonFollowsTheGrant_data()
{
    QTest::addColumn<bool>("connect");
    QTest::addColumn<QByteArray>("granted");
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<QString>("hint");
    // Three states: no link, a server that grants only cronologia, and one that grants nomi; only
    // the last enables the button.
    QTest::newRow("not connected") << false << QByteArray() << false
                                   << "Collegati a un server per proteggere il tuo nome.";
    QTest::newRow("not granted") << true << QByteArray("cronologia") << false
                                 << "Questo server non offre la protezione dei nomi.";
    QTest::newRow("granted") << true << QByteArray("nomi") << true
                             << "Chi si collega con il tuo nome a questo server dovrà scrivere la password";
}

void TestProtectNameDialog::buttonFollowsTheGrant()
{
    QFETCH(bool, connect);
    QFETCH(QByteArray, granted);
    QFETCH(bool, enabled);
    QFETCH(QString, hint);
    TFormOpzioni options(nullptr, nullptr);
    // The dialog has loaded the settings of its folder, which has none.
    m_settings.Username = QStringLiteral("anna");
    m_settings.Port = m_port;
    auto *button = requiredChild<QPushButton>(&options, QStringLiteral("ButtonProteggiNome"));
    QCOMPARE(button->text(), QStringLiteral("Proteggi il mio nome con una password…"));
    // Without a session to work with, it says what it needs.
    QVERIFY(!button->isEnabled());
    options.setNameProtection(&m_session->nameProtection());
    if (connect)
        connectClient(granted);
    QCOMPARE(button->isEnabled(), enabled);
    QCOMPARE(button->toolTip(), hint);
    if (connect) {
        // The link ends: the button goes off again.
        m_session->serverLink().CloseServerLink();
        QVERIFY(!button->isEnabled());
        QCOMPARE(button->toolTip(), QStringLiteral("Collegati a un server per proteggere il tuo nome."));
    }
}

void TestProtectNameDialog::dialogProtectsTheName()
{
    connectClient("nomi");
    ProtectNameDialog dialog(m_session->nameProtection());
    dialog.show();
    // The name is not protected yet, so there is no current password to give and no protection to
    // take away.
    QVERIFY(!dialog.EditPasswordAttuale->isEnabled());
    QVERIFY(!dialog.CheckBoxTogliProtezione->isEnabled());
    QCOMPARE(dialog.EditNuovaPassword->echoMode(), QLineEdit::Password);
    QCOMPARE(dialog.EditConferma->echoMode(), QLineEdit::Password);
    dialog.EditNuovaPassword->setText(QStringLiteral("segreto"));
    dialog.EditConferma->setText(QStringLiteral("segreto"));
    QTest::mouseClick(dialog.ButtonOK, Qt::LeftButton);
    // The request body is comma text of current password then new password: no current password
    // and "segreto" give ",segreto".
    QCOMPARE(nextServerLine(), packetLine("Proteggi", "anna", "Server", ",segreto"));
    // While the server answers, nothing more is sent.
    QVERIFY(!dialog.ButtonOK->isEnabled());
    QCOMPARE(dialog.LabelStato->text(), QStringLiteral("In attesa della risposta del server…"));

    m_server->send(packetLine("Proteggi", "Server", "anna", "\"Il tuo nome è protetto.\"", {"fatto"}));
    QTRY_COMPARE_WITH_TIMEOUT(dialog.result(), int(QDialog::Accepted), WaitMs);
    QCOMPARE(m_prompts->messages, QStringList{QStringLiteral("Il tuo nome è protetto.")});
    QCOMPARE(m_store.passwords.value(QStringLiteral("anna@127.0.0.1:%1").arg(m_settings.Port)),
             QStringLiteral("segreto"));
}

void TestProtectNameDialog::passwordsThatDifferAreNotSent()
{
    connectClient("nomi");
    ProtectNameDialog dialog(m_session->nameProtection());
    dialog.show();
    // Clicking with both fields empty gives "Scrivi la nuova password."; the mismatched pair
    // clicked after it gives the second box.
    QTest::mouseClick(dialog.ButtonOK, Qt::LeftButton);
    dialog.EditNuovaPassword->setText(QStringLiteral("segreto"));
    dialog.EditConferma->setText(QStringLiteral("segretO"));
    QTest::mouseClick(dialog.ButtonOK, Qt::LeftButton);
    QCOMPARE(m_prompts->messages,
             (QStringList{QStringLiteral("Scrivi la nuova password."), QStringLiteral("Le due password non coincidono.")}));
    // Gives any line the client might have sent time to reach the server before checking that none
    // arrived.
    QTest::qWait(50);
    QVERIFY(m_server->lines.isEmpty());
    QVERIFY(dialog.ButtonOK->isEnabled());
}

void TestProtectNameDialog::dialogTakesTheProtectionAway()
{
    const QString server = QStringLiteral("127.0.0.1:%1").arg(m_settings.Port);
    // Marking the name as known protected is what enables the current password field in the
    // dialog.
    QVERIFY(KnownProtectedNames(m_folder->path()).set(server, QStringLiteral("anna"), true));
    m_store.passwords.insert(QStringLiteral("anna@") + server, QStringLiteral("vecchia"));
    connectClient("nomi", true);
    ProtectNameDialog dialog(m_session->nameProtection());
    dialog.show();
    QVERIFY(dialog.EditPasswordAttuale->isEnabled());
    dialog.EditPasswordAttuale->setText(QStringLiteral("vecchia"));
    dialog.CheckBoxTogliProtezione->setChecked(true);
    QVERIFY(!dialog.EditNuovaPassword->isEnabled());
    QVERIFY(!dialog.EditConferma->isEnabled());
    QTest::mouseClick(dialog.ButtonOK, Qt::LeftButton);
    // Taking the protection away sends the current password and an empty new one: "vecchia" gives
    // "vecchia,".
    QCOMPARE(nextServerLine(), packetLine("Proteggi", "anna", "Server", "vecchia,"));
    m_server->send(packetLine("Proteggi", "Server", "anna", "\"Il tuo nome non è più protetto.\"", {"fatto"}));
    QTRY_COMPARE_WITH_TIMEOUT(dialog.result(), int(QDialog::Accepted), WaitMs);
    // After removal the stored password is gone and the name is no longer known as protected.
    QVERIFY(m_store.passwords.isEmpty());
    QVERIFY(!KnownProtectedNames(m_folder->path()).contains(server, QStringLiteral("anna")));
}

void TestProtectNameDialog::refusalKeepsTheDialogOpen()
{
    const QString server = QStringLiteral("127.0.0.1:%1").arg(m_settings.Port);
    QVERIFY(KnownProtectedNames(m_folder->path()).set(server, QStringLiteral("anna"), true));
    m_store.passwords.insert(QStringLiteral("anna@") + server, QStringLiteral("giusta"));
    connectClient("nomi", true);
    ProtectNameDialog dialog(m_session->nameProtection());
    dialog.show();
    dialog.EditPasswordAttuale->setText(QStringLiteral("sbagliata"));
    dialog.EditNuovaPassword->setText(QStringLiteral("nuova"));
    dialog.EditConferma->setText(QStringLiteral("nuova"));
    QTest::mouseClick(dialog.ButtonOK, Qt::LeftButton);
    // Both fields are filled, so the body is "sbagliata,nuova".
    QCOMPARE(nextServerLine(), packetLine("Proteggi", "anna", "Server", "sbagliata,nuova"));
    // The answer "rifiutato" shows the server's sentence and leaves the dialog open and usable,
    // with the stored password unchanged.
    m_server->send(packetLine("Proteggi", "Server", "anna", "\"Password errata.\"", {"rifiutato"}));
    QTRY_COMPARE_WITH_TIMEOUT(m_prompts->messages, QStringList{QStringLiteral("Password errata.")}, WaitMs);
    QVERIFY(dialog.isVisible());
    QVERIFY(dialog.ButtonOK->isEnabled());
    QCOMPARE(m_store.passwords.values(), QStringList{QStringLiteral("giusta")});
}

void TestProtectNameDialog::waitingMessagesAreNotBoxes()
{
    // The option asks for a box for each private message, yet a replayed one must go only to the
    // message view.
    m_settings.MessaggioPopUp = true;
    TFormMain main;
    ChatLine waited = ChatLine::now(ChatLine::Kind::PrivateMessage, QStringLiteral("bruno"), QStringLiteral("bruno"),
                                    QStringLiteral("anna"), "\"mentre eri via\"");
    waited.replayed = true;
    main.showLine(waited);
    QVERIFY(m_prompts->messages.isEmpty());
    QVERIFY(main.ViewerMessages->MemoMessages().join(QString()).contains(QStringLiteral("mentre eri via")));
    // A live one is a box, as the option says.
    ChatLine live = waited;
    live.replayed = false;
    // The same line, not replayed, gives exactly one box.
    main.showLine(live);
    QCOMPARE(m_prompts->messages.size(), 1);
}

QTEST_MAIN(TestProtectNameDialog)
#include "tst_protectnamedialog.moc"
