#include "NDPrivateMessenger.h"

#include "clientsettings.h"
#include "clientwindows.h"
#include "commands.h"
#include "peerlink.h"
#include "messageview.h"
#include "privatechats.h"
#include "prompts.h"

#include <QAction>
#include <QCloseEvent>
#include <QLCDNumber>
#include <QMenuBar>
#include <QToolBar>
#include <QToolButton>

TFormPrivate::TFormPrivate(PrivateChatLinks &chats, PeerLink *link, const QString &peer, QWidget *parent)
    : ChatWindowBase(parent)
    , PeerName(peer)
    , Link(link)
    , MenuMain(new QMenuBar(this))
    , m_chats(chats)
{
    // No close, minimise or maximise box: the chat ends through "Chiudi".
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(tr("Tramella"));
    resize(423, 331);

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

    // The chat's age counts from the window's creation.
    SetConnected(true);
    ViewerMessages->PrepareEmoticonTable(clientWindows().settings->ProgramDir);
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

void TFormPrivate::updateWindowActions()
{
    ActionChiudi->setEnabled(true);
    ActionInvioFile->setEnabled(IsConnected());
    ActionInviaMessagge->setEnabled(IsConnected() && !MemoEditMessage->document()->isEmpty());
}

void TFormPrivate::ActionInviaMessaggeExecute()
{
    if (IsConnected()) {
        if (MemoEditMessage->document()->isEmpty()) {
            Prompts::instance().message(tr("Scrivi il messaggio da inviare!"));
        } else {
            switch (m_chats.SendPrivatePacket(Link, Command::Chat, PeerName.toUtf8(), entryBody())) {
            case PrivateChatLinks::SendResult::Sent:
            case PrivateChatLinks::SendResult::WriteFailed:
                // A failed write has shown its own box; the line is gone either way.
                MemoEditMessage->clear();
                break;
            case PrivateChatLinks::SendResult::LineTooLong:
                Prompts::instance().message(tr("Messaggio troppo lungo."));
                break;
            case PrivateChatLinks::SendResult::NotSendable:
                AppendMessage(tr("<b>Impossibile</b> recapitare il messaggio per ") + PeerName + QStringLiteral("."), {});
                break;
            }
        }
    }
    focusEntry();
}

void TFormPrivate::ActionInvioFileExecute()
{
    const QString path = chooseFileToSend();
    if (!path.isEmpty())
        m_chats.RequestPrivateFileSend(Link, path);
}

void TFormPrivate::closeEvent(QCloseEvent *event)
{
    if (m_closing) {
        event->accept();
        return;
    }
    m_closing = true;
    SetConnected(false);
    m_chats.FormClose(this);
    event->accept();
}
