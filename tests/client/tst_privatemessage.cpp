/*
 * Drives the private message dialog against a real in-process server and checks what its button,
 * its text and the keyboard do, what reaches the recipient and which boxes FakePrompts records.
 * init builds the prompts, a server listening on a free local port and an unconnected link for
 * anna. connectUser replaces that link with a connected one when a test needs the message to be
 * delivered. Every dialog is watched through a QPointer, so a test sees the dialog close when the
 * pointer turns null.
 */
#include "NDClientPrivateMessage.h"

#include "chatlinehtml.h"
#include "clientsettings.h"
#include "fakeprompts.h"
#include "freeport.h"
#include "servercore.h"
#include "serverlink.h"

#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <memory>

namespace {
// Upper bound for every wait on the network or on a dialog closing; each wait returns as soon as
// its condition holds.
constexpr int WaitMs = 5000;
}

class TestPrivateMessage : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void sendEnabledUntilTheTextIsEmptied();
    void sendsOneMessaggioAndCloses_data();
    void sendsOneMessaggioAndCloses();
    void failedSendShowsTheBoxAndCloses();
    void emptyRecipientClosesAtOnce();
    void severalDialogsAtOnce();

private:
    // Connects a link for `name` and waits for its registration.
    std::unique_ptr<ServerLink> connectUser(ClientSettings &settings, const QString &name);

    // Stands in for the message boxes; tests read its messages list to see which boxes would have
    // appeared.
    std::unique_ptr<FakePrompts> m_prompts;
    std::unique_ptr<ServerCore> m_server;
    ClientSettings m_annaSettings;
    ClientSettings m_brunoSettings;
    // init leaves this link unconnected, so a test that never calls connectUser has every send
    // fail.
    std::unique_ptr<ServerLink> m_anna;
};

void TestPrivateMessage::init()
{
    m_prompts = std::make_unique<FakePrompts>();
    m_server = std::make_unique<ServerCore>();
    QVERIFY(m_server->listen(QHostAddress::LocalHost, freeTcpPort()));
    m_anna = std::make_unique<ServerLink>(m_annaSettings);
}

void TestPrivateMessage::cleanup()
{
    // The link goes first, while the server it may be connected to still exists, then the server,
    // then the prompts.
    m_anna.reset();
    m_server.reset();
    m_prompts.reset();
}

std::unique_ptr<ServerLink> TestPrivateMessage::connectUser(ClientSettings &settings, const QString &name)
{
    settings.Username = name;
    settings.Port = m_server->serverPort();
    settings.MessaggioPopUp = false;
    auto link = std::make_unique<ServerLink>(settings);
    // The spy is made before ConnectToServer so that an early registered signal is still counted.
    QSignalSpy greeting(link.get(), &ServerLink::registered);
    link->ConnectToServer();
    link->Cadencer().stop();
    // A missing greeting only warns; the test's own checks then fail on what they expect.
    if (!greeting.wait(WaitMs))
        qWarning("no greeting for %s", qPrintable(name));
    return link;
}

void TestPrivateMessage::sendEnabledUntilTheTextIsEmptied()
{
    m_anna = connectUser(m_annaSettings, QStringLiteral("anna"));
    // The dialog is already visible after construction; here it never closes itself, so the test
    // deletes it at the end.
    QPointer dialog = new TFormPrivateMessage(*m_anna, QStringLiteral("bruno"));
    QVERIFY(dialog->isVisible());
    QCOMPARE(dialog->windowTitle(), QStringLiteral("Messaggio per bruno"));
    QVERIFY(dialog->OKBtn->isEnabled());

    // An empty text sends nothing and the dialog stays.
    dialog->OKBtn->click();
    QVERIFY(dialog);
    QVERIFY(dialog->isVisible());

    dialog->Memo1->setPlainText(QStringLiteral("ciao"));
    QVERIFY(dialog->OKBtn->isEnabled());
    dialog->Memo1->clear();
    QVERIFY(!dialog->OKBtn->isEnabled());
    // Shift+Return, the other way to send, also does nothing while the text is empty.
    QTest::keyClick(dialog->Memo1, Qt::Key_Return, Qt::ShiftModifier);
    QVERIFY(dialog);
    QVERIFY(dialog->isVisible());
    QVERIFY(m_prompts->messages.isEmpty());
    delete dialog;
}

void TestPrivateMessage::sendsOneMessaggioAndCloses_data()
{
    QTest::addColumn<QString>("how");
    // Three ways to send: the OKBtn button, Shift+Return in Memo1, and Shift+Return on the dialog
    // itself.
    QTest::newRow("Invia") << "button";
    QTest::newRow("shift+return in the text") << "memo";
    QTest::newRow("shift+return on the dialog") << "dialog";
}

void TestPrivateMessage::sendsOneMessaggioAndCloses()
{
    QFETCH(QString, how);

    auto bruno = connectUser(m_brunoSettings, QStringLiteral("bruno"));
    m_anna = connectUser(m_annaSettings, QStringLiteral("anna"));
    QSignalSpy brunoLines(bruno.get(), &ServerLink::lineArrived);

    QPointer dialog = new TFormPrivateMessage(*m_anna, QStringLiteral("bruno"));
    dialog->Memo1->setPlainText(QStringLiteral("uno\ndue tre"));
    if (how == u"button")
        dialog->OKBtn->click();
    else
        QTest::keyClick(how == u"memo" ? static_cast<QWidget *>(dialog->Memo1) : dialog.data(), Qt::Key_Return,
                        Qt::ShiftModifier);

    QTRY_VERIFY_WITH_TIMEOUT(dialog.isNull(), WaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(brunoLines.size(), 1, WaitMs);
    const ChatLine received = brunoLines.first().first().value<ChatLine>();
    QCOMPARE(received.kind, ChatLine::Kind::PrivateMessage);
    QCOMPARE(received.sender, QStringLiteral("anna"));
    QCOMPARE(ChatLineHtml::prefix(received), QStringLiteral("<b>Messaggio privato da anna</b> > "));
    // The two typed lines arrive as comma text: "uno" and "due tre" become uno,"due tre", with
    // quotes only around the item that holds a space.
    QCOMPARE(received.body, QByteArray("uno,\"due tre\""));
    QVERIFY(m_prompts->messages.isEmpty());
}

void TestPrivateMessage::failedSendShowsTheBoxAndCloses()
{
    // m_anna was never connected here, so the send fails: the box names the recipient and the
    // dialog still closes.
    QPointer dialog = new TFormPrivateMessage(*m_anna, QStringLiteral("bruno"));
    dialog->Memo1->setPlainText(QStringLiteral("ciao"));
    dialog->OKBtn->click();
    QCOMPARE(m_prompts->messages, QStringList{"<b>Impossibile</b> recapitare il messaggio per bruno."});
    QTRY_VERIFY_WITH_TIMEOUT(dialog.isNull(), WaitMs);
}

void TestPrivateMessage::emptyRecipientClosesAtOnce()
{
    // An empty recipient gives a dialog that is never shown and closes without user action.
    QPointer dialog = new TFormPrivateMessage(*m_anna, QString());
    QVERIFY(!dialog->isVisible());
    QTRY_VERIFY_WITH_TIMEOUT(dialog.isNull(), WaitMs);
}

void TestPrivateMessage::severalDialogsAtOnce()
{
    QPointer first = new TFormPrivateMessage(*m_anna, QStringLiteral("bruno"));
    QPointer second = new TFormPrivateMessage(*m_anna, QStringLiteral("carla"));
    QVERIFY(first->isVisible() && second->isVisible());
    // Neither dialog is modal, so both stay usable together.
    QVERIFY(!first->isModal() && !second->isModal());
    // Cancelling one dialog closes only that one.
    second->CancelBtn->click();
    QTRY_VERIFY_WITH_TIMEOUT(second.isNull(), WaitMs);
    QVERIFY(first && first->isVisible());
    delete first;
}

QTEST_MAIN(TestPrivateMessage)
#include "tst_privatemessage.moc"
