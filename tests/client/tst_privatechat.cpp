/*
 * Qt Test suite that drives private chats and file transfers between two clients, anna and bruno,
 * who log in to an in-process server on localhost. Qt Test runs init before each test and cleanup
 * after it. init builds a temporary directory, the server and both clients, then waits until the
 * server lists both users; cleanup destroys them and flushes deferred deletions. Each test acts on
 * the windows through their actions and entry boxes, then polls the shown lines with QTRY macros.
 * It also checks the boxes that FakePrompts records, and for transfers it compares file hashes.
 */
#include "chatbuttons.h"
#include "clientparts.h"
#include "clientsession.h"
#include "clientsettings.h"
#include "clientwindows.h"
#include "fakeprompts.h"
#include "freeport.h"
#include "messageview.h"
#include "NDMessenger.h"
#include "NDPrivateMessenger.h"
#include "packetline.h"
#include "randomfile.h"
#include "servercore.h"

#include <QDir>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <memory>

namespace {

// Milliseconds for every QTRY wait; waits on the large transfers use 60000 instead.
constexpr int Timeout = 10000;

// The conversation's lines without the line breaks the store adds.
QStringList lines(const ChatWindowBase *window)
{
    // Works on a copy of the view's lines: a line "ciao <br>" becomes "ciao" (5 characters
    // chopped), and lines without that ending stay as they are.
    QStringList result = window->ViewerMessages->MemoMessages();
    for (QString &line : result) {
        if (line.endsWith(QStringLiteral(" <br>")))
            line.chop(5);
    }
    return result;
}

// The direct link of the chat that `window` shows, null once the chat has ended.
PeerLink *linkOf(const TFormPrivate *window)
{
    return window->chat() ? window->chat()->link() : nullptr;
}

// Collects the line that follows each "Invio file:" heading. With ["x", heading, "Inizio..."] the
// result is ["Inizio..."]. The bound i + 1 < size skips a heading that is the last line, since it
// has no line after it.
QStringList progressLines(const ChatWindowBase *window)
{
    QStringList result;
    const QStringList all = lines(window);
    for (int i = 0; i + 1 < all.size(); ++i) {
        if (all.at(i) == QStringLiteral("<b>Invio file:</b> "))
            result.append(all.at(i + 1));
    }
    return result;
}

// Builds the expected progress text, e.g. ("Fine transazione", "a.txt", "anna") gives "Fine
// transazione del file<b> a.txt</b> con <b>anna</b>.".
QString progress(const QString &event, const QString &name, const QString &user)
{
    return event + QStringLiteral(" del file<b> ") + name + QStringLiteral("</b> con <b>") + user + QStringLiteral("</b>.");
}

} // namespace

class TestPrivateChat : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void chatOpensFromARequestAndCarriesLinesBothWays();
    void closingEitherSideEndsTheOther_data();
    void closingEitherSideEndsTheOther();
    void secondChatWithTheSameUserIsNumbered();
    void foreignSenderIsIgnored();
    void secondConnectionIsClosedWhileTheChatGoesOn();
    void chatButtonsFollowTheWindows();
    void menuClosesADisabledWindow();
    void filesTravel_data();
    void filesTravel();
    void transferNumbersAreReused();
    void progressOfAClosedWindowGoesToTheMainWindow();
    void overlongLineStaysInTheEntryBox();
    void acceptingAFileFromAGonePeerShowsOneBox();

private:
    // Opens a chat from anna to bruno and waits until both ends are connected.
    void openChat();

    // Created in init and deleted in cleanup only after both clients and the server have been
    // reset.
    FakePrompts *m_prompts = nullptr;
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<ServerCore> m_server;
    std::unique_ptr<ClientParts> m_anna;
    std::unique_ptr<ClientParts> m_bruno;
    // Its address is stored in the global window registry, so it must stay alive while the clients
    // run; being a member, it does.
    ClientSettings m_globalSettings;
};

void TestPrivateChat::init()
{
    m_prompts = new FakePrompts;
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(QDir(m_dir->path()).mkpath(QStringLiteral("anna")));
    QVERIFY(QDir(m_dir->path()).mkpath(QStringLiteral("bruno")));
    // Both client directories are created under this same temporary root.
    m_globalSettings.ProgramDir = m_dir->path();
    clientWindows().settings = &m_globalSettings;

    // Chat and file ports lie next to the server's.
    const quint16 port = freeTcpPort(4);
    m_server = std::make_unique<ServerCore>();
    QVERIFY(m_server->listen(QHostAddress::LocalHost, port));
    m_anna = std::make_unique<ClientParts>(QStringLiteral("anna"), port, m_dir->filePath(QStringLiteral("anna")));
    m_bruno = std::make_unique<ClientParts>(QStringLiteral("bruno"), port, m_dir->filePath(QStringLiteral("bruno")));
    // Both clients connect, and the wait below makes sure every test starts with both users known
    // to the server.
    for (ClientParts *client : {m_anna.get(), m_bruno.get()})
        client->session->serverLink().ConnectToServer();
    QTRY_COMPARE_WITH_TIMEOUT(m_server->userNames().size(), 2, Timeout);
}

void TestPrivateChat::cleanup()
{
    // Clients go before the server they are connected to.
    m_anna.reset();
    m_bruno.reset();
    m_server.reset();
    // Links of closed chats go with the next turn of the event loop; after
    // the last test there is none.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // Replaces the global registry with a fresh one, so no window or settings pointer carries over
    // into the next test.
    clientWindows() = ClientWindows();
    delete m_prompts;
}

void TestPrivateChat::openChat()
{
    // Two separate conditions are awaited: bruno has a window, and anna's link exists and sees its
    // peer. linkOf is tested for null before isPeerConnected is called on it.
    m_anna->session->RequestPrivateChat(QStringLiteral("bruno"));
    QTRY_VERIFY_WITH_TIMEOUT(m_bruno->chat(), Timeout);
    QTRY_VERIFY_WITH_TIMEOUT(linkOf(m_anna->chat()) && linkOf(m_anna->chat())->isPeerConnected(), Timeout);
}

void TestPrivateChat::chatOpensFromARequestAndCarriesLinesBothWays()
{
    m_anna->session->RequestPrivateChat(QStringLiteral("bruno"));
    // The requester's window exists right after the call, with no wait, so it is created
    // synchronously.
    TFormPrivate *annaChat = m_anna->chat();
    QVERIFY(annaChat);
    // Object names upper-case the peer's name. The requester's link is prefixed "Server" and the
    // accepter's "Client".
    QCOMPARE(annaChat->objectName(), QStringLiteral("ChatPrivataBRUNO"));
    QCOMPARE(linkOf(annaChat)->objectName(), QStringLiteral("ServerChatPrivataBRUNO"));
    QCOMPARE(annaChat->windowTitle(), QStringLiteral("Chat privata con bruno"));
    // Typed before the peer has connected: shown here, sent to nobody.
    annaChat->MemoEditMessage->setPlainText(QStringLiteral("troppo presto"));
    annaChat->ActionInviaMessaggeExecute();
    // The local header has no trailing space, while lines received from the peer carry "> " with a
    // space.
    QCOMPARE(lines(annaChat), (QStringList{"<b>anna</b> >", "troppo presto"}));

    QTRY_VERIFY_WITH_TIMEOUT(m_bruno->chat(), Timeout);
    TFormPrivate *brunoChat = m_bruno->chat();
    QVERIFY(m_prompts->messages.contains(QStringLiteral("Richiesta di chat privata da <b>anna</b>.")));
    QCOMPARE(brunoChat->objectName(), QStringLiteral("ChatPrivataANNA"));
    QCOMPARE(linkOf(brunoChat)->objectName(), QStringLiteral("ClientChatPrivataANNA"));
    QTRY_VERIFY_WITH_TIMEOUT(linkOf(annaChat)->isPeerConnected(), Timeout);

    brunoChat->MemoEditMessage->setPlainText(QStringLiteral("ciao anna\nseconda riga"));
    brunoChat->ActionInviaMessaggeExecute();
    QVERIFY(brunoChat->MemoEditMessage->toPlainText().isEmpty());
    // Five lines: anna's two early ones, then bruno's header and his two text lines; the newline
    // splits the message into separate lines.
    QTRY_COMPARE_WITH_TIMEOUT(lines(annaChat).size(), 5, Timeout);
    QCOMPARE(lines(annaChat).mid(2), (QStringList{"<b>bruno</b> > ", "ciao anna", "seconda riga"}));
    QCOMPARE(lines(brunoChat), (QStringList{"<b>bruno</b> >", "ciao anna", "seconda riga"}));

    annaChat->MemoEditMessage->setPlainText(QStringLiteral("ciao bruno"));
    annaChat->ActionInviaMessaggeExecute();
    QTRY_COMPARE_WITH_TIMEOUT(lines(brunoChat).size(), 5, Timeout);
    QCOMPARE(lines(brunoChat).mid(3), (QStringList{"<b>anna</b> > ", "ciao bruno"}));
    QVERIFY(!lines(brunoChat).contains(QStringLiteral("troppo presto")));
    QCOMPARE(m_prompts->errors, QStringList());
}

void TestPrivateChat::closingEitherSideEndsTheOther_data()
{
    QTest::addColumn<bool>("requesterCloses");
    QTest::newRow("requesting side closes") << true;
    QTest::newRow("accepting side closes") << false;
}

void TestPrivateChat::closingEitherSideEndsTheOther()
{
    QFETCH(bool, requesterCloses);
    openChat();
    ClientParts &closer = requesterCloses ? *m_anna : *m_bruno;
    ClientParts &other = requesterCloses ? *m_bruno : *m_anna;
    // QPointer turns null when a window is deleted, which is how the closing of both sides is
    // observed.
    QPointer<TFormPrivate> closing = closer.chat();
    QPointer<TFormPrivate> remaining = other.chat();
    // The remaining side's box comes while its window waits for the end.
    bool enabledDuringBox = true;
    // Samples the remaining window's enabled state at the moment a box is shown to its user.
    m_prompts->onMessage = [&](const QString &) {
        if (remaining)
            enabledDuringBox = remaining->isEnabled();
    };

    closing->ActionChiudi->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(!closing, Timeout);
    QVERIFY(closer.session->PrivateChats().isEmpty());
    QTRY_VERIFY_WITH_TIMEOUT(!remaining, Timeout);
    QVERIFY(other.session->PrivateChats().isEmpty());
    const QString closerName = closer.settings.Username;
    // The notice naming the closer must appear exactly once.
    QCOMPARE(m_prompts->messages.count(QStringLiteral("Impossibile ricevere messaggi da <b>") + closerName
                                       + QStringLiteral("</b>.")),
             1);
    // Only the listening side disables its window before it closes.
    QCOMPARE(enabledDuringBox, requesterCloses);
}

void TestPrivateChat::secondChatWithTheSameUserIsNumbered()
{
    openChat();
    m_anna->session->RequestPrivateChat(QStringLiteral("bruno"));
    // The index picks the second chat with the same user, whose names get the suffix "1".
    QTRY_VERIFY_WITH_TIMEOUT(m_bruno->chat(1), Timeout);
    QCOMPARE(m_anna->chat(1)->objectName(), QStringLiteral("ChatPrivataBRUNO1"));
    QCOMPARE(linkOf(m_anna->chat(1))->objectName(), QStringLiteral("ServerChatPrivataBRUNO1"));
    QCOMPARE(m_bruno->chat(1)->objectName(), QStringLiteral("ChatPrivataANNA1"));
    // The second chat listens on a port of its own and reaches its own window.
    QTRY_VERIFY_WITH_TIMEOUT(linkOf(m_anna->chat(1))->isPeerConnected(), Timeout);
    m_bruno->chat(1)->MemoEditMessage->setPlainText(QStringLiteral("nella seconda"));
    m_bruno->chat(1)->ActionInviaMessaggeExecute();
    // Two lines in the second window while the first stays empty shows that the message went only
    // to its own window.
    QTRY_COMPARE_WITH_TIMEOUT(lines(m_anna->chat(1)).size(), 2, Timeout);
    QCOMPARE(lines(m_anna->chat(0)), QStringList());
}

void TestPrivateChat::foreignSenderIsIgnored()
{
    openChat();
    TFormPrivate *brunoChat = m_bruno->chat();
    // bruno's link to anna carries a line that claims to come from carla.
    QVERIFY(linkOf(m_anna->chat())->writeLine(packetLine("Chat", "carla", "bruno", "falso")));
    QVERIFY(linkOf(m_anna->chat())->writeLine(packetLine("chat", "anna", "bruno", "vero")));
    // Both lines travel in order over one connection, so once "vero" has arrived the earlier carla
    // line has been handled, and it was dropped rather than shown.
    QTRY_COMPARE_WITH_TIMEOUT(lines(brunoChat).size(), 2, Timeout);
    QCOMPARE(lines(brunoChat), (QStringList{"<b>anna</b> > ", "vero"}));
}

void TestPrivateChat::secondConnectionIsClosedWhileTheChatGoesOn()
{
    openChat();
    TFormPrivate *annaChat = m_anna->chat();
    QTcpSocket intruder;
    // anna's end of the chat is the listening link, so the cast gives the port the stray socket
    // connects to.
    intruder.connectToHost(QHostAddress::LocalHost, static_cast<ListeningPeerLink *>(linkOf(annaChat))->port());
    // The extra connection is dropped from the listening side.
    QTRY_COMPARE_WITH_TIMEOUT(intruder.state(), QAbstractSocket::UnconnectedState, Timeout);
    m_bruno->chat()->MemoEditMessage->setPlainText(QStringLiteral("ancora qui"));
    m_bruno->chat()->ActionInviaMessaggeExecute();
    QTRY_COMPARE_WITH_TIMEOUT(lines(annaChat).size(), 2, Timeout);
    // The chat still carries lines, and the window stays enabled, unlike when the real peer
    // leaves.
    QVERIFY(annaChat->isEnabled());
}

void TestPrivateChat::chatButtonsFollowTheWindows()
{
    openChat();
    // Width of the manager with one button; each extra button adds ButtonWidth plus 15, as the
    // check at 260 expects.
    const int oneButtonWidth = m_anna->manager.width();
    m_anna->session->RequestPrivateChat(QStringLiteral("bruno"));
    QTRY_VERIFY_WITH_TIMEOUT(m_bruno->chat(1), Timeout);
    const QList<QToolButton *> buttons = m_anna->buttons->chatButtons();
    QCOMPARE(buttons.size(), 2);
    QCOMPARE(ChatButtonBar::windowOf(buttons.at(0)), m_anna->chat(0));
    QCOMPARE(buttons.at(0)->toolTip(), QStringLiteral("Mostra/Nascondi la chat con bruno"));
    QCOMPARE(buttons.at(0)->popupMode(), QToolButton::MenuButtonPopup);
    QVERIFY(buttons.at(0)->objectName() != buttons.at(1)->objectName());
    QTRY_COMPARE_WITH_TIMEOUT(m_anna->manager.width(), oneButtonWidth + ChatButtonBar::ButtonWidth + 15, Timeout);

    // A click on the main part hides and shows the window; the chat goes on while hidden.
    TFormPrivate *first = m_anna->chat(0);
    // The hover points the button menu's actions at this button's window; the later
    // VisualizzaNascodi1 and Chiudi1 triggers rely on it.
    QTest::mouseMove(buttons.at(0), QPoint(5, 5));
    QTest::mouseClick(buttons.at(0), Qt::LeftButton, {}, QPoint(5, 5));
    // The click hides the window at once, with no wait needed.
    QVERIFY(!first->isVisible());
    m_bruno->chat(0)->MemoEditMessage->setPlainText(QStringLiteral("anche nascosta"));
    m_bruno->chat(0)->ActionInviaMessaggeExecute();
    QTRY_COMPARE_WITH_TIMEOUT(lines(first).size(), 2, Timeout);
    m_anna->buttons->VisualizzaNascodi1->trigger();
    QVERIFY(first->isVisible());

    // Closing the first chat removes only its button.
    first->ActionChiudi->trigger();
    QTRY_COMPARE_WITH_TIMEOUT(m_anna->buttons->chatButtons().size(), 1, Timeout);
    QCOMPARE(ChatButtonBar::windowOf(m_anna->buttons->chatButtons().at(0)), m_anna->chat(0));
    QTRY_COMPARE_WITH_TIMEOUT(m_anna->manager.width(), oneButtonWidth, Timeout);
    // The menu pointed at the closed window: its items now do nothing.
    m_anna->buttons->VisualizzaNascodi1->trigger();
    m_anna->buttons->Chiudi1->trigger();
    // One chat remains, so the stale menu items did not close the other window.
    QCOMPARE(m_anna->session->PrivateChats().size(), 1);
}

void TestPrivateChat::menuClosesADisabledWindow()
{
    openChat();
    QPointer<TFormPrivate> window = m_anna->chat();
    window->setEnabled(false);
    // Closing a disabled window through its own action leaves it alive, as the next check shows.
    window->ActionChiudi->trigger();
    QVERIFY(window);
    m_anna->buttons->ToolButtonMouseMove(m_anna->buttons->chatButtons().at(0), 5);
    // The button menu's close action, by contrast, does remove the disabled window.
    m_anna->buttons->Chiudi1->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(!window, Timeout);
    QTRY_VERIFY_WITH_TIMEOUT(m_anna->buttons->chatButtons().isEmpty(), Timeout);
}

void TestPrivateChat::filesTravel_data()
{
    QTest::addColumn<bool>("overPeerLink");
    QTest::addColumn<qint64>("size");
    QTest::addColumn<QString>("path");
    // Six rows: sizes 0, 3000 and 50 MiB, each sent through the server and over the peer link, one
    // name containing a space.
    for (bool overPeerLink : {false, true}) {
        const char *way = overPeerLink ? "peer link" : "server";
        // Sizes are written as qint64 because QFETCH needs the column's exact type.
        QTest::addRow("%s, empty", way) << overPeerLink << qint64(0) << "vuoto.txt";
        QTest::addRow("%s, small", way) << overPeerLink << qint64(3000) << "piccolo file.txt";
        QTest::addRow("%s, 50 MB", way) << overPeerLink << qint64(50) * 1024 * 1024 << "grande.bin";
    }
}

void TestPrivateChat::filesTravel()
{
    QFETCH(bool, overPeerLink);
    QFETCH(qint64, size);
    QFETCH(QString, path);
    const QString source = m_dir->filePath(path);
    QVERIFY(writeRandomFile(source, size));
    // Progress shows in the main windows for server transfers and in the chat windows for
    // peer-link transfers.
    ChatWindowBase *annaWindow = m_anna->main.get();
    ChatWindowBase *brunoWindow = m_bruno->main.get();
    if (overPeerLink) {
        openChat();
        annaWindow = m_anna->chat();
        brunoWindow = m_bruno->chat();
        // The queued answer stands in for the file the user would pick in the dialog.
        m_prompts->fileAnswers = QStringList{source};
        m_anna->chat()->ActionInvioFile->trigger();
    } else {
        m_anna->session->RequestFileSend(QStringLiteral("bruno"), source);
    }

    // Each side gets two progress lines, a start and an end; the 50 MiB case needs the longer
    // wait.
    QTRY_COMPARE_WITH_TIMEOUT(progressLines(annaWindow).size(), 2, 60000);
    QTRY_COMPARE_WITH_TIMEOUT(progressLines(brunoWindow).size(), 2, Timeout);
    QCOMPARE(progressLines(annaWindow),
             (QStringList{progress(QStringLiteral("Inizio transazione"), path, QStringLiteral("bruno")),
                          progress(QStringLiteral("Fine transazione"), path, QStringLiteral("bruno"))}));
    QCOMPARE(progressLines(brunoWindow),
             (QStringList{progress(QStringLiteral("Inizio transazione"), path, QStringLiteral("anna")),
                          progress(QStringLiteral("Fine transazione"), path, QStringLiteral("anna"))}));
    QVERIFY(m_prompts->messages.contains(QStringLiteral("Stai ricevendo il file ") + path + QStringLiteral(" da anna.")));
    QVERIFY(lines(annaWindow).contains(QStringLiteral("Invio file accettato da bruno.")));
    const QString target = QDir(m_bruno->settings.FileDir).filePath(path);
    QCOMPARE(QFileInfo(target).size(), size);
    QCOMPARE(fileHash(target), fileHash(source));
    // After completion slot 0 of the offer list is empty again.
    QCOMPARE(m_anna->session->fileTransfers().PendingFiles.path(0), QString());
    QCOMPARE(m_prompts->errors, QStringList());
}

void TestPrivateChat::transferNumbersAreReused()
{
    const QString first = m_dir->filePath(QStringLiteral("uno.txt"));
    const QString second = m_dir->filePath(QStringLiteral("due.txt"));
    QVERIFY(writeRandomFile(first, 100));
    QVERIFY(writeRandomFile(second, 200));
    // Both offers go out before either answer can arrive; each gets a file port of its own.
    m_anna->session->RequestFileSend(QStringLiteral("bruno"), first);
    m_anna->session->RequestFileSend(QStringLiteral("bruno"), second);
    const PendingFileList &offers = m_anna->session->fileTransfers().PendingFiles;
    // Two offers in a row take slots 0 and 1.
    QCOMPARE(offers.path(0), first);
    QCOMPARE(offers.path(1), second);
    // Four progress lines per side: a start and an end for each of the two files.
    QTRY_COMPARE_WITH_TIMEOUT(progressLines(m_bruno->main.get()).size(), 4, Timeout);
    QTRY_COMPARE_WITH_TIMEOUT(progressLines(m_anna->main.get()).size(), 4, Timeout);
    QCOMPARE(fileHash(QDir(m_bruno->settings.FileDir).filePath(QStringLiteral("uno.txt"))), fileHash(first));
    QCOMPARE(fileHash(QDir(m_bruno->settings.FileDir).filePath(QStringLiteral("due.txt"))), fileHash(second));

    // Once both transfers have ended, a new offer takes slot 0 again and slot 1 stays empty.
    m_anna->session->RequestFileSend(QStringLiteral("bruno"), second);
    QCOMPARE(offers.path(0), second);
    QCOMPARE(offers.path(1), QString());
}

void TestPrivateChat::progressOfAClosedWindowGoesToTheMainWindow()
{
    openChat();
    const QString source = m_dir->filePath(QStringLiteral("tardi.bin"));
    QVERIFY(writeRandomFile(source, qint64(20) * 1024 * 1024));
    QPointer<TFormPrivate> brunoChat = m_bruno->chat();
    // bruno closes the chat as soon as the transfer starts on his side.
    connect(m_bruno->chat()->ViewerMessages, &MessageView::viewTextChanged, this, [brunoChat] {
        if (brunoChat && progressLines(brunoChat).size() == 1)
            brunoChat->close();
    });
    m_anna->session->RequestPrivateFileSend(m_anna->chat()->chat(), source);
    // The main window receives only the end line, and the file still arrives whole.
    QTRY_COMPARE_WITH_TIMEOUT(progressLines(m_bruno->main.get()).size(), 1, 60000);
    QCOMPARE(progressLines(m_bruno->main.get()).at(0),
             progress(QStringLiteral("Fine transazione"), QStringLiteral("tardi.bin"), QStringLiteral("anna")));
    QCOMPARE(QFileInfo(QDir(m_bruno->settings.FileDir).filePath(QStringLiteral("tardi.bin"))).size(),
             qint64(20) * 1024 * 1024);
}

// A line the peer could not take (over 1 MiB) is refused before it is shown
// or written: the chat stays open and the text stays for the user.
void TestPrivateChat::overlongLineStaysInTheEntryBox()
{
    openChat();
    TFormPrivate *annaChat = m_anna->chat();
    // Many short lines: the entry box lays them out quickly.
    const QString text = QString(QString(95, u'a') + u'\n').repeated(11100) + u'z';
    // 11100 lines of 96 characters plus "z" make 1,065,601 characters, above 1 MiB (1,048,576).
    annaChat->MemoEditMessage->setPlainText(text);
    annaChat->ActionInviaMessaggeExecute();

    // The refusal is the last box, the text stays untouched in the entry box, and nothing is shown
    // in the conversation.
    QCOMPARE(m_prompts->messages.constLast(), QStringLiteral("Messaggio troppo lungo."));
    QCOMPARE(annaChat->MemoEditMessage->toPlainText().size(), text.size());
    QVERIFY(lines(annaChat).isEmpty());
    annaChat->MemoEditMessage->setPlainText(QStringLiteral("più corto"));
    annaChat->ActionInviaMessaggeExecute();
    // A shorter message still goes through afterwards, so the refusal left the link open.
    QTRY_COMPARE_WITH_TIMEOUT(lines(m_bruno->chat()), (QStringList{"<b>anna</b> > ", "più corto"}), Timeout);
    QVERIFY(linkOf(annaChat)->isPeerConnected());
}

// The sender leaves while the offer's box is still open: the failed answer
// is told once, by the chat link, with no box of the file transfer after it.
void TestPrivateChat::acceptingAFileFromAGonePeerShowsOneBox()
{
    openChat();
    const QString source = m_dir->filePath(QStringLiteral("foto.jpg"));
    QVERIFY(writeRandomFile(source, 100));
    // When the offer's box appears, anna's link closes. QTRY spins the event loop inside the box
    // until bruno's side sees the disconnect, so his answer goes to a peer that is gone.
    m_prompts->onMessage = [this](const QString &text) {
        if (text.startsWith(QStringLiteral("Stai ricevendo il file"))) {
            linkOf(m_anna->chat())->close();
            QTRY_VERIFY_WITH_TIMEOUT(!linkOf(m_bruno->chat())->isPeerConnected(), Timeout);
        }
    };
    // Cleared so that indexes 0 and 1 below hold only this transfer's boxes.
    m_prompts->messages.clear();
    m_anna->session->RequestPrivateFileSend(m_anna->chat()->chat(), source);

    QTRY_VERIFY_WITH_TIMEOUT(m_prompts->messages.size() >= 2, Timeout);
    QCOMPARE(m_prompts->messages.at(0), QStringLiteral("Stai ricevendo il file foto.jpg da anna."));
    QCOMPARE(m_prompts->messages.at(1), QStringLiteral("Ipossibile inviare il messaggio a <b>anna</b>."));
    // No box from the file transfer follows the chat link's failure box.
    QVERIFY(!m_prompts->messages.contains(QStringLiteral("Invio di \"accettazione file\" non riuscita.")));
}

// Builds the application object and runs each private slot, with init and cleanup around each
// test.
QTEST_MAIN(TestPrivateChat)
#include "tst_privatechat.moc"
