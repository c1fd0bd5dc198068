/*
 * GUI tests of the main chat window and the connection manager, against a real ServerCore
 * listening on a free local port. init builds FakePrompts, whose messages list receives the texts
 * of the boxes the windows show. It then starts the server and builds RegisteredMainWindows for
 * that port; cleanup destroys the windows before the server they are linked to. Most tests first
 * connect as anna through connectAnna. They then trigger actions, set widget contents or call
 * window slots directly, and read the results back. Results come from the view's lines, the
 * recorded boxes, the settings and the actions' enabled and checked states.
 */
#include "NDMessenger.h"

#include "NDClientConnectionMgrForm.h"
#include "chatlinehtml.h"
#include "clientsession.h"
#include "clientsettings.h"
#include "clientwindows.h"
#include "fakeprompts.h"
#include "freeport.h"
#include "messageview.h"
#include "registeredwindows.h"
#include "servercore.h"
#include "serverlink.h"

#include <QAction>
#include <QLCDNumber>
#include <QListWidget>
#include <QMenu>
#include <QSignalSpy>
#include <QTest>
#include <QToolBar>

#include <memory>

namespace {

// Upper bound in milliseconds for every wait on the server or the widgets.
constexpr int WaitMs = 5000;

// A public chat line of `sender`, as the server link hands it on.
ChatLine chatLine(const QString &sender, const QByteArray &body)
{
    ChatLine line;
    line.kind = ChatLine::Kind::Chat;
    line.sender = sender;
    line.body = body;
    return line;
}

} // namespace

class TestMainWindow : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void sendInChatMode();
    void sendInTramellaModeReachesTheSelectedUser();
    void sendRefusals_data();
    void sendRefusals();
    void failedSendShowsALineAndKeepsTheText();
    void overlongMessageKeepsTheText();
    void shiftReturnSendsWithoutTheAddedLine_data();
    void shiftReturnSendsWithoutTheAddedLine();
    void userActionRules_data();
    void userActionRules();
    void updateUserList_data();
    void updateUserList();
    void sendingModesTickTheirItems();
    void toolBarMenuFollowsTheControls();
    void connectionTimerFreezesOnDisconnect();
    void disconnectReplyClosesTheLink();
    void chatPrincipaleTogglesTheMainWindow();
    void editActionsFollowTheFocus();
    void fontColourReachesTheConversation();

private:
    void connectAnna();
    // The view's lines as MemoMessages gives them: a chat line shows as its prefix line followed
    // by the body lines, the last ending in " <br>".
    QStringList shownLines() const { return m_windows->main->ViewerMessages->MemoMessages(); }

    std::unique_ptr<FakePrompts> m_prompts;
    std::unique_ptr<ServerCore> m_server;
    std::unique_ptr<RegisteredMainWindows> m_windows;
};

void TestMainWindow::init()
{
    m_prompts = std::make_unique<FakePrompts>();
    m_server = std::make_unique<ServerCore>();
    const quint16 port = freeTcpPort();
    QVERIFY(m_server->listen(QHostAddress::LocalHost, port));
    // Built only after the server listens, with the port it took.
    m_windows = std::make_unique<RegisteredMainWindows>(port);
}

void TestMainWindow::cleanup()
{
    m_windows.reset();
    m_server.reset();
    m_prompts.reset();
}

void TestMainWindow::connectAnna()
{
    // Connects through the manager window's action rather than the link, so the windows' own
    // handling runs.
    m_windows->manager->ActionConnetti->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(shownLines().contains(QStringLiteral("<b>Connessione</b>:")), WaitMs);
    // The link's Cadencer is stopped once connected, before the test's own steps.
    m_windows->session->serverLink().Cadencer().stop();
    QVERIFY(m_windows->main->IsConnected());
    QVERIFY(m_windows->main->ListBoxClients->count() > 0);
}

void TestMainWindow::sendInChatMode()
{
    connectAnna();
    // Two lines of text, to check that each comes back as its own shown line.
    m_windows->main->MemoEditMessage->setPlainText(QStringLiteral("ciao a tutti\nsecondo"));
    m_windows->main->ActionInviaMessagge->trigger();
    QVERIFY(m_windows->main->MemoEditMessage->toPlainText().isEmpty());
    // The server writes a chat line to every user, the sender included.
    QTRY_VERIFY_WITH_TIMEOUT(shownLines().endsWith(QStringLiteral("secondo <br>")), WaitMs);
    // Last three shown lines: the sender prefix, the first line, and the second line closing the
    // message.
    QCOMPARE(shownLines().mid(shownLines().size() - 3),
             (QStringList{"<b>anna</b> > ", "ciao a tutti", "secondo <br>"}));
    QVERIFY(m_prompts->messages.isEmpty());
}

void TestMainWindow::sendInTramellaModeReachesTheSelectedUser()
{
    // A second client using plain ServerLink with anna's settings under another name; the spy
    // collects every ChatLine it receives.
    ClientSettings brunoSettings = m_windows->settings;
    brunoSettings.Username = QStringLiteral("bruno");
    brunoSettings.MessaggioPopUp = false;
    ServerLink bruno(brunoSettings);
    QSignalSpy brunoLines(&bruno, &ServerLink::lineArrived);
    bruno.ConnectToServer();
    QTRY_VERIFY_WITH_TIMEOUT(bruno.isConnected(), WaitMs);
    connectAnna();
    QCOMPARE(m_windows->main->ListBoxClients->count(), 2);
    // Two names, anna's own included, with bruno first in the order the list received them.
    QCOMPARE(m_windows->main->ListBoxClients->item(0)->text(), QStringLiteral("bruno"));

    m_windows->main->ActionTramella->trigger();
    m_windows->main->ListBoxClients->setCurrentRow(0);
    m_windows->main->MemoEditMessage->setPlainText(QStringLiteral("solo per te"));
    const int shownBefore = shownLines().size();
    m_windows->main->ActionInviaMessagge->trigger();
    QVERIFY(m_windows->main->MemoEditMessage->toPlainText().isEmpty());
    // bruno may receive other lines as well, so the wait is on the latest one being a private
    // message.
    QTRY_VERIFY_WITH_TIMEOUT(!brunoLines.isEmpty()
                                 && brunoLines.last().first().value<ChatLine>().kind == ChatLine::Kind::PrivateMessage,
                             WaitMs);
    const ChatLine received = brunoLines.last().first().value<ChatLine>();
    QCOMPARE(received.sender, QStringLiteral("anna"));
    QCOMPARE(received.conversation, QStringLiteral("anna"));
    QCOMPARE(ChatLineHtml::prefix(received), QStringLiteral("<b>Messaggio privato da anna</b> > "));
    // The private body arrives wrapped in double quotes.
    QCOMPARE(received.body, QByteArray("\"solo per te\""));
    // A private message is shown only by its recipient.
    QCOMPARE(shownLines().size(), shownBefore);
}

// Each row: the sending mode, whether row 0 is selected, the entry text, and the one box expected.
void TestMainWindow::sendRefusals_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<bool>("selectUser");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("box");

    QTest::newRow("tramella mode without a user") << "Tramella" << false << "ciao"
                                                  << "Seleziona un utente a cui inviare il messaggio!";
    QTest::newRow("empty entry in chat mode") << "Chat" << false << "" << "Scrivi il messaggio da inviare!";
    QTest::newRow("empty entry in tramella mode") << "Tramella" << true << "" << "Scrivi il messaggio da inviare!";
}

void TestMainWindow::sendRefusals()
{
    QFETCH(QString, mode);
    QFETCH(bool, selectUser);
    QFETCH(QString, text);
    QFETCH(QString, box);

    connectAnna();
    // Set in the settings directly: the send reads the mode from there when it runs.
    m_windows->settings.Tipo = mode;
    if (selectUser)
        m_windows->main->ListBoxClients->setCurrentRow(0);
    m_windows->main->MemoEditMessage->setPlainText(text);
    const int shownBefore = shownLines().size();
    // Run directly: with an empty entry the action itself is disabled.
    m_windows->main->ActionInviaMessaggeExecute();
    QCOMPARE(m_prompts->messages, QStringList{box});
    QCOMPARE(m_windows->main->MemoEditMessage->toPlainText(), text);
    // Nothing went to the server: a chat line sent now is the next one back.
    m_windows->settings.Tipo = QStringLiteral("Chat");
    m_windows->main->MemoEditMessage->setPlainText(QStringLiteral("dopo"));
    m_windows->main->ActionInviaMessaggeExecute();
    // Two new lines, the prefix and "dopo <br>", show only the follow-up was sent.
    QTRY_COMPARE_WITH_TIMEOUT(shownLines().size(), shownBefore + 2, WaitMs);
    QCOMPARE(shownLines().last(), QStringLiteral("dopo <br>"));
}

void TestMainWindow::failedSendShowsALineAndKeepsTheText()
{
    // Marked connected while the link is down: the send itself fails.
    m_windows->main->SetConnected(true);
    m_windows->main->MemoEditMessage->setPlainText(QStringLiteral("ciao"));
    m_windows->main->ActionInviaMessagge->trigger();
    QCOMPARE(m_windows->main->MemoEditMessage->toPlainText(), QStringLiteral("ciao"));
    QCOMPARE(shownLines(), QStringList{"<b>Impossibile</b> recapitare il messaggio per All. <br>"});
    QVERIFY(m_prompts->messages.isEmpty());
}

void TestMainWindow::overlongMessageKeepsTheText()
{
    connectAnna();
    // Many short lines: the entry box lays them out quickly.
    const QString text = QString(QString(95, u'a') + u'\n').repeated(11100) + u'z';
    m_windows->main->MemoEditMessage->setPlainText(text);
    const int shownBefore = shownLines().size();
    m_windows->main->ActionInviaMessagge->trigger();
    QCOMPARE(m_prompts->messages, QStringList{"Messaggio troppo lungo."});
    // Compared by size, since the whole text must stay in the entry box.
    QCOMPARE(m_windows->main->MemoEditMessage->toPlainText().size(), text.size());
    QCOMPARE(shownLines().size(), shownBefore);
    // A refused send leaves the link connected.
    QVERIFY(m_windows->session->serverLink().isConnected());
}

void TestMainWindow::shiftReturnSendsWithoutTheAddedLine_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
    QTest::addColumn<bool>("sends");

    // Only Return with Shift alone sends; plain Return and Shift with keypad Enter add a new line
    // to the entry.
    QTest::newRow("shift+return") << int(Qt::Key_Return) << Qt::KeyboardModifiers(Qt::ShiftModifier) << true;
    QTest::newRow("return alone") << int(Qt::Key_Return) << Qt::KeyboardModifiers() << false;
    QTest::newRow("shift+keypad enter") << int(Qt::Key_Enter)
                                        << Qt::KeyboardModifiers(Qt::ShiftModifier | Qt::KeypadModifier) << false;
}

void TestMainWindow::shiftReturnSendsWithoutTheAddedLine()
{
    QFETCH(int, key);
    QFETCH(Qt::KeyboardModifiers, modifiers);
    QFETCH(bool, sends);

    connectAnna();
    const int shownBefore = shownLines().size();
    m_windows->main->MemoEditMessage->setFocus();
    QTest::keyClicks(m_windows->main->MemoEditMessage, QStringLiteral("ciao"));
    // Cast back from the int the data column holds.
    QTest::keyClick(m_windows->main->MemoEditMessage, Qt::Key(key), modifiers);
    if (sends) {
        // Sent lines are the prefix and "ciao <br>", with no empty line from the key that sent
        // them.
        QTRY_COMPARE_WITH_TIMEOUT(shownLines().size(), shownBefore + 2, WaitMs);
        QCOMPARE(shownLines().last(), QStringLiteral("ciao <br>"));
        QVERIFY(m_windows->main->MemoEditMessage->toPlainText().isEmpty());
    } else {
        QCOMPARE(m_windows->main->MemoEditMessage->toPlainText(), QStringLiteral("ciao\n"));
        QCOMPARE(shownLines().size(), shownBefore);
    }
}

void TestMainWindow::userActionRules_data()
{
    QTest::addColumn<bool>("connected");
    QTest::addColumn<int>("selectedRow");
    QTest::addColumn<bool>("enabled");

    // The list holds anna (the own name), Anna and bruno.
    QTest::newRow("own name") << true << 0 << false;
    // The own-name match respects letter case, so "Anna" counts as another user.
    QTest::newRow("own name in other letter case") << true << 1 << true;
    QTest::newRow("another user") << true << 2 << true;
    QTest::newRow("nobody selected") << true << -1 << false;
    QTest::newRow("not connected") << false << 2 << false;
}

void TestMainWindow::userActionRules()
{
    QFETCH(bool, connected);
    QFETCH(int, selectedRow);
    QFETCH(bool, enabled);

    // Names come as one comma-separated text.
    m_windows->main->UpdateUserList("anna,Anna,bruno");
    m_windows->main->SetConnected(connected);
    m_windows->main->ListBoxClients->setCurrentRow(selectedRow);
    // Each of the three actions follows the same rule; the failing one is named by its objectName.
    for (QAction *action : {m_windows->main->ActionMessaggioPrivato, m_windows->main->ActionChatPrivata, m_windows->main->ActionInvioFile})
        QVERIFY2(action->isEnabled() == enabled, qPrintable(action->objectName()));
    // These two stay disabled in every row.
    QVERIFY(!m_windows->main->ActionInviaImmagine->isEnabled());
    QVERIFY(!m_windows->main->ActionApri->isEnabled());
}

// Each row: the list before, the row then selected, the update text, the names expected in order,
// the name expected selected (empty for none), and whether the items were rebuilt.
void TestMainWindow::updateUserList_data()
{
    QTest::addColumn<QByteArray>("initial");
    QTest::addColumn<int>("selectedRow");
    QTest::addColumn<QByteArray>("update");
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QString>("selected");
    QTest::addColumn<bool>("refilled");

    QTest::newRow("same list") << QByteArray("anna,bruno") << 1 << QByteArray("anna,bruno")
                               << QStringList{"anna", "bruno"} << "bruno" << false;
    // An empty update leaves the list and the selection as they were.
    QTest::newRow("empty text") << QByteArray("anna,bruno") << 1 << QByteArray() << QStringList{"anna", "bruno"}
                                << "bruno" << false;
    // The selection follows a name matching without regard to case, "bruno" to "BRUNO", while the
    // rows take the update's order.
    QTest::newRow("selected name still there") << QByteArray("anna,bruno") << 1 << QByteArray("carla,BRUNO,anna")
                                               << QStringList{"carla", "BRUNO", "anna"} << "BRUNO" << true;
    QTest::newRow("selected name gone") << QByteArray("anna,bruno") << 1 << QByteArray("anna,carla")
                                        << QStringList{"anna", "carla"} << "" << true;
    QTest::newRow("nothing selected") << QByteArray("anna") << -1 << QByteArray("anna,bruno")
                                      << QStringList{"anna", "bruno"} << "" << true;
    // Quotes are stripped and the space inside them kept; the selected "anna" stays selected
    // though it moves to row 1.
    QTest::newRow("quoted names") << QByteArray("anna") << 0 << QByteArray("\"anna maria\",anna")
                                  << QStringList{"anna maria", "anna"} << "anna" << true;
}

void TestMainWindow::updateUserList()
{
    QFETCH(QByteArray, initial);
    QFETCH(int, selectedRow);
    QFETCH(QByteArray, update);
    QFETCH(QStringList, names);
    QFETCH(QString, selected);
    QFETCH(bool, refilled);

    m_windows->main->UpdateUserList(initial);
    m_windows->main->ListBoxClients->setCurrentRow(selectedRow);
    // Kept only to compare addresses: a rebuilt list has a different first item.
    const QListWidgetItem *firstItem = m_windows->main->ListBoxClients->item(0);
    m_windows->main->UpdateUserList(update);

    QStringList shown;
    for (int row = 0; row < m_windows->main->ListBoxClients->count(); ++row)
        shown.append(m_windows->main->ListBoxClients->item(row)->text());
    QCOMPARE(shown, names);
    QCOMPARE(m_windows->main->selectedUser(), selected);
    QCOMPARE(m_windows->main->ListBoxClients->item(0) != firstItem, refilled);
}

void TestMainWindow::sendingModesTickTheirItems()
{
    // Tramella sets the mode and clears MessaggioPopUp, moving the ticks to ActionTramella and
    // ActionFinestraChat.
    m_windows->main->ActionTramella->trigger();
    QCOMPARE(m_windows->settings.Tipo, QStringLiteral("Tramella"));
    QVERIFY(!m_windows->settings.MessaggioPopUp);
    QVERIFY(m_windows->main->ActionTramella->isChecked() && !m_windows->main->ActionChat->isChecked());
    QVERIFY(m_windows->main->ActionFinestraChat->isChecked() && !m_windows->main->ActionNuovaFinestra->isChecked());

    // The two groups are independent: the window choice leaves the mode unchanged, and the mode
    // leaves the window choice unchanged.
    m_windows->main->ActionNuovaFinestra->trigger();
    QVERIFY(m_windows->settings.MessaggioPopUp);
    QCOMPARE(m_windows->settings.Tipo, QStringLiteral("Tramella"));

    m_windows->main->ActionChat->trigger();
    QCOMPARE(m_windows->settings.Tipo, QStringLiteral("Chat"));
    QVERIFY(m_windows->settings.MessaggioPopUp);
    QVERIFY(m_windows->main->ActionChat->isChecked() && m_windows->main->ActionNuovaFinestra->isChecked());
}

void TestMainWindow::toolBarMenuFollowsTheControls()
{
    QMenu *menu = m_windows->main->PopupToolBars;
    QStringList captions;
    for (const QAction *item : menu->actions())
        captions.append(item->text());
    // One item for each tool bar, plus the timer read-out.
    QCOMPARE(captions, (QStringList{"Connetti", "File", "Modifica", "Invio pubblico", "Invio privato",
                                    "Timer di connessione"}));

    // "Invio pubblico", which shows and hides ToolBarVisualizza.
    QAction *publicItem = menu->actions().at(3);
    publicItem->trigger();
    QVERIFY(m_windows->main->ToolBarVisualizza->isHidden());
    // The ticks are refreshed from the bars' visibility only when the menu is about to show, so
    // the signal is emitted by hand.
    emit menu->aboutToShow();
    QVERIFY(!publicItem->isChecked());
    QVERIFY(menu->actions().at(0)->isChecked());
    // The read-out stays hidden until the first connection.
    QVERIFY(!menu->actions().at(5)->isChecked());

    publicItem->trigger();
    emit menu->aboutToShow();
    QVERIFY(publicItem->isChecked());
}

void TestMainWindow::connectionTimerFreezesOnDisconnect()
{
    // Hidden until the first connection, then shown by SetConnected.
    QVERIFY(m_windows->main->LCDNumberTimer->isHidden());
    m_windows->main->SetConnected(true);
    QVERIFY(m_windows->main->LCDNumberTimer->isVisible());
    // A value planted beforehand shows that the tick rewrites the display while connected.
    m_windows->main->LCDNumberTimer->display(QStringLiteral("1.05"));
    m_windows->main->Timer1Timer();
    // Just connected: hours and the first minute digit are zero.
    QVERIFY(m_windows->main->LCDNumberTimer->value() == 0);

    // Planted again: after disconnecting, the tick leaves the display as it is and the read-out
    // stays visible.
    m_windows->main->LCDNumberTimer->display(QStringLiteral("1.05"));
    m_windows->main->SetConnected(false);
    m_windows->main->Timer1Timer();
    QVERIFY(m_windows->main->LCDNumberTimer->isVisible());
    QCOMPARE(m_windows->main->LCDNumberTimer->value(), 1.05);
}

void TestMainWindow::disconnectReplyClosesTheLink()
{
    connectAnna();
    // While connected, connecting is disabled and both disconnect actions are enabled.
    QVERIFY(!m_windows->manager->ActionConnetti->isEnabled());
    QVERIFY(m_windows->manager->ActionDisconnetti->isEnabled());
    QVERIFY(m_windows->main->ActionDisconnect->isEnabled());

    m_windows->main->ActionDisconnect->trigger();
    // The link closes once the server replies to the disconnect, and a box reports it.
    QTRY_COMPARE_WITH_TIMEOUT(m_prompts->messages, QStringList{"La connessione è stata chiusa!"}, WaitMs);
    QVERIFY(shownLines().contains(QStringLiteral("Disconnessione effettuata correttamente. <br>")));
    QVERIFY(!m_windows->main->IsConnected());
    QVERIFY(m_windows->manager->ActionConnetti->isEnabled());
    QVERIFY(!m_windows->manager->ActionDisconnetti->isEnabled());
    QVERIFY(m_windows->main->ActionConnect->isEnabled());
    // Sending is disabled once disconnected.
    QVERIFY(!m_windows->main->ActionInviaMessagge->isEnabled());
}

void TestMainWindow::chatPrincipaleTogglesTheMainWindow()
{
    QAction *action = m_windows->manager->ActionChatPrincipale;
    // The tooltip names what the next trigger will do.
    QCOMPARE(action->toolTip(), QStringLiteral("Nascondi la chat principale"));
    action->trigger();
    QVERIFY(m_windows->main->isHidden());
    QCOMPARE(action->toolTip(), QStringLiteral("Mostra la chat principale"));
    action->trigger();
    QVERIFY(m_windows->main->isVisible());
    QCOMPARE(action->toolTip(), QStringLiteral("Nascondi la chat principale"));

    // Closing the main chat window only hides it.
    QVERIFY(!m_windows->main->close());
    QVERIFY(m_windows->main->isHidden());
    QCOMPARE(action->toolTip(), QStringLiteral("Mostra la chat principale"));
}

void TestMainWindow::editActionsFollowTheFocus()
{
    // Focus changes only reach focusWidget in an active window, so the test waits for it to become
    // active.
    m_windows->main->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(m_windows->main.get()));

    m_windows->main->MemoEditMessage->setFocus();
    QTRY_COMPARE_WITH_TIMEOUT(m_windows->main->focusWidget(), static_cast<QWidget *>(m_windows->main->MemoEditMessage), WaitMs);
    // Select all needs text in the focused control, and cut needs a selection.
    QVERIFY(!m_windows->main->ActionSelezionaTutto->isEnabled());
    m_windows->main->MemoEditMessage->setPlainText(QStringLiteral("ciao"));
    QVERIFY(m_windows->main->ActionSelezionaTutto->isEnabled());
    QVERIFY(!m_windows->main->ActionTaglia->isEnabled());
    m_windows->main->ActionSelezionaTutto->trigger();
    QVERIFY(m_windows->main->ActionTaglia->isEnabled());
    QVERIFY(m_windows->main->ActionCopia->isEnabled());
    m_windows->main->ActionTaglia->trigger();
    QVERIFY(m_windows->main->MemoEditMessage->toPlainText().isEmpty());
    // Paste is enabled because the cut left text to paste.
    QVERIFY(m_windows->main->ActionIncolla->isEnabled());
    m_windows->main->ActionIncolla->trigger();
    QCOMPARE(m_windows->main->MemoEditMessage->toPlainText(), QStringLiteral("ciao"));

    // The view: "Cancella tutto" empties it, the next line brings all back.
    m_windows->main->showLine(chatLine(QStringLiteral("bruno"), "uno"));
    m_windows->main->ViewerMessages->setFocus();
    QTRY_COMPARE_WITH_TIMEOUT(m_windows->main->focusWidget(), static_cast<QWidget *>(m_windows->main->ViewerMessages), WaitMs);
    QVERIFY(!m_windows->main->ActionTaglia->isEnabled());
    QVERIFY(!m_windows->main->ActionIncolla->isEnabled());
    // In the view, cut and paste stay disabled while clearing and saving are allowed.
    QVERIFY(m_windows->main->ActionCancellaTutto->isEnabled());
    QVERIFY(m_windows->main->ActionSalva->isEnabled());
    m_windows->main->ActionCancellaTutto->trigger();
    QVERIFY(!m_windows->main->ViewerMessages->hasViewText());
    // Saving is disabled once the view has no text.
    QVERIFY(!m_windows->main->ActionSalva->isEnabled());
    m_windows->main->showLine(chatLine(QStringLiteral("bruno"), "due"));
    QVERIFY(m_windows->main->ViewerMessages->toPlainText().contains(QStringLiteral("uno")));

    // Any other control: no edit action.
    m_windows->main->ListBoxClients->setFocus();
    QTRY_COMPARE_WITH_TIMEOUT(m_windows->main->focusWidget(), static_cast<QWidget *>(m_windows->main->ListBoxClients), WaitMs);
    for (QAction *action : {m_windows->main->ActionTaglia, m_windows->main->ActionCopia, m_windows->main->ActionIncolla,
                            m_windows->main->ActionSelezionaTutto, m_windows->main->ActionCancellaTutto})
        QVERIFY2(!action->isEnabled(), qPrintable(action->objectName()));
}

void TestMainWindow::fontColourReachesTheConversation()
{
    FontSettings font;
    font.color = 0x0000ff; // red, in the settings file's blue-green-red order
    TFormMain &main = *m_windows->main;
    main.applyMessageFont(font);
    // The explicit std::initializer_list type is needed because the three pointers have different
    // widget types.
    for (QWidget *widget : std::initializer_list<QWidget *>{main.ViewerMessages, main.MemoEditMessage, main.ListBoxClients})
        QCOMPARE(widget->palette().color(QPalette::Text), QColor(Qt::red));
}

// QTEST_MAIN, unlike the other tests' GUI-less main, since these tests create widgets.
QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
