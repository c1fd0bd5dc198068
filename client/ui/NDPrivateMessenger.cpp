/*
 * Builds and runs the window of one private chat, bound to one PrivateChat and its ClientSession.
 * The constructor wires the chat's signals: incoming lines go to showLine, a lost peer runs
 * peerLost, and the chat's own end closes the window. Lines are sent through the chat and file
 * offers through the session. closeEvent marks the window disconnected and hands the chat to the
 * session's FormClose only once, guarded by m_closing. The window then deletes itself. m_chat is a
 * QPointer, so each use checks it for null.
 */
#include "NDPrivateMessenger.h"

#include "clientsession.h"
#include "clientsettings.h"
#include "messageview.h"
#include "privatechat.h"
#include "prompts.h"

#include <QAction>
#include <QCloseEvent>
#include <QLabel>
#include <QLCDNumber>
#include <QMenuBar>
#include <QStatusBar>
#include <QToolBar>
#include <QToolButton>

TFormPrivate::TFormPrivate(ClientSession &session, PrivateChat *chat, QWidget *parent)
    : ChatWindowBase(parent)
    , PeerName(chat->peerName())
    , MenuMain(new QMenuBar(this))
    , LabelNonCifrata(new QLabel(tr("non cifrata"), this))
    , m_session(session)
    , m_chat(chat)
{
    setObjectName(chat->name());
    // No close, minimise or maximise box: the chat ends through "Chiudi".
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(tr("Chat privata con ") + PeerName);
    resize(423, 331);

    // Close is refused while the window is disabled, which peerLost does while its box is open.
    connect(ActionChiudi, &QAction::triggered, this, [this] {
        if (isEnabled())
            close();
    });

    ToolBarFile = addToolBar("ToolBarFile", tr("File"), {ActionApri, ActionSalva, ActionDownloads});
    ToolBarModifica = addToolBar("ToolBarModifica", tr("Modifica"),
                                 {ActionTaglia, ActionCopia, ActionIncolla, nullptr, ActionSelezionaTutto,
                                  ActionCancellaTutto});
    ToolBarInvio = addToolBar("ToolBarInvio", tr("Invio privato"),
                              {ActionImmaginiCaratteri, ActionProverbio, ActionEmozioni, nullptr, ActionInvioFile,
                               ActionInviaImmagine});
    addControl(LCDNumberTimer);
    buildPopupToolBars();
    setUpLayout(ViewerMessages);
    createMenus();

    LabelNonCifrata->setObjectName(QStringLiteral("LabelNonCifrata"));
    LabelNonCifrata->setToolTip(tr("Le chat private e i file passano direttamente tra i client e non sono cifrati."));
    statusBar()->addPermanentWidget(LabelNonCifrata);
    LabelNonCifrata->hide();

    // The chat's age counts from the window's creation.
    SetConnected(true);
    ViewerMessages->PrepareEmoticonTable(session.settings().ProgramDir);
    connect(chat, &PrivateChat::lineArrived, this, &TFormPrivate::showLine);
    connect(chat, &PrivateChat::peerLost, this, &TFormPrivate::peerLost);
    // An end of the chat from its side takes the same closeEvent path as the Chiudi action.
    connect(chat, &PrivateChat::closed, this, &QWidget::close);
    show();
    ButtonInvioMessaggio->setFocus();
}

void TFormPrivate::createMenus()
{
    setUpMenuBar(MenuMain);

    QMenu *view = MenuMain->addMenu(tr("Visualizza"));
    view->addActions({ActionNuovaFinestra, ActionFinestraChat});

    QMenu *send = MenuMain->addMenu(tr("Invio"));
    send->addActions({ActionImmaginiCaratteri, ActionProverbio, ActionEmozioni});
    send->addSeparator();
    send->addActions({ActionInvioFile, ActionInviaImmagine});

    MenuMain->addMenu(tr("?"));
}

void TFormPrivate::setServerLinkEncrypted(bool encrypted)
{
    // The label reads "non cifrata", so it shows exactly while the server link is encrypted, to
    // set this chat apart from it.
    LabelNonCifrata->setVisible(encrypted);
}

void TFormPrivate::updateWindowActions()
{
    ActionChiudi->setEnabled(true);
    // The file action follows the connected state, which turns false as soon as closing starts.
    ActionInvioFile->setEnabled(IsConnected());
    ActionInviaMessagge->setEnabled(IsConnected() && !MemoEditMessage->document()->isEmpty());
}

void TFormPrivate::ActionInviaMessaggeExecute()
{
    if (IsConnected()) {
        if (MemoEditMessage->document()->isEmpty()) {
            Prompts::instance().message(tr("Scrivi il messaggio da inviare!"));
        } else {
            // A chat that is already gone counts as NotSendable, and the entry keeps its text.
            switch (m_chat ? m_chat->sendChatLine(entryBody()) : PrivateChat::SendResult::NotSendable) {
            case PrivateChat::SendResult::Sent:
            case PrivateChat::SendResult::WriteFailed:
                // A failed write has shown its own box; the line is gone either way.
                MemoEditMessage->clear();
                break;
            case PrivateChat::SendResult::LineTooLong:
                // The entry keeps its text here, so it can be shortened and sent again.
                Prompts::instance().message(tr("Messaggio troppo lungo."));
                break;
            case PrivateChat::SendResult::NotSendable:
                // The chat shows the line as undelivered.
                break;
            }
        }
    }
    focusEntry();
}

void TFormPrivate::ActionInvioFileExecute()
{
    const QString path = chooseFileToSend();
    // The offer goes through the session with this chat, not through the public user list.
    if (!path.isEmpty() && m_chat)
        m_session.RequestPrivateFileSend(m_chat, path);
}

void TFormPrivate::closeEvent(QCloseEvent *event)
{
    // A later close, such as one from the chat's closed signal, is accepted without reporting to
    // the session again.
    if (m_closing) {
        event->accept();
        return;
    }
    m_closing = true;
    // Marking the window disconnected first turns off its send and file actions before the session
    // handles the chat.
    SetConnected(false);
    if (m_chat)
        m_session.FormClose(m_chat);
    event->accept();
}

void TFormPrivate::peerLost()
{
    // The guard tells whether the window survived the box. While the box is open, events can run,
    // and the chat's closed signal may already have closed and deleted the window.
    const QPointer<TFormPrivate> guard(this);
    // The requesting side's window takes no more input while the box is open.
    if (m_chat && m_chat->kind() == PeerLink::Kind::Listening)
        setEnabled(false);
    // The b tags make the peer's name bold in the box.
    Prompts::instance().message(tr("Impossibile ricevere messaggi da <b>") + PeerName + QStringLiteral("</b>."));
    if (guard)
        close();
}
