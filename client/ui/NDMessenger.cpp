/*
 * Builds and runs the public chat window on top of ChatWindowBase: the user list beside the
 * message view, the toolbars, the menus and the status-bar lock. The actions work on the
 * ClientSession given through setSession and on the shared ClientSettings reached through
 * clientWindows(). Most handlers change a setting or send through the session, then call
 * updateActions, which recomputes enabled and checked states in updateWindowActions from the
 * settings, the selection and the link state. Incoming lines pass through showLine, which can
 * divert live private messages into a box. Closing only hides the window, and each show or hide
 * refreshes the connection manager's actions.
 */
#include "NDMessenger.h"

#include "actionicons.h"
#include "chatlinehtml.h"
#include "clientsession.h"
#include "clientsettings.h"
#include "clientwindows.h"
#include "commatext.h"
#include "commands.h"
#include "guiconversions.h"
#include "messageview.h"
#include "NDClientConnectionMgrForm.h"
#include "NDClientPrivateMessage.h"
#include "prompts.h"

#include <QAction>
#include <QActionGroup>
#include <QCloseEvent>
#include <QDir>
#include <QFont>
#include <QLabel>
#include <QLCDNumber>
#include <QListWidget>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QSplitter>
#include <QStatusBar>
#include <QStyle>
#include <QToolBar>

namespace {

// The two values of settings().Tipo that the view actions set and check. In Chat mode a send goes
// to everyone with "Chat" as its command. In Tramella mode it goes to the selected user as a
// Messaggio command.
const QString ChatMode = QStringLiteral("Chat");
const QString TramellaMode = QStringLiteral("Tramella");
// Starting pixel width of the user list in the splitter. The view gets the rest of the 537-pixel
// window, 537 - 112 = 425.
constexpr int UserListWidth = 112;

} // namespace

TFormMain::TFormMain(QWidget *parent)
    : ChatWindowBase(parent)
    , ListBoxClients(new QListWidget(this))
    , MenuMain(new QMenuBar(this))
    , PopupMenuClientsList(new QMenu(this))
    , LabelCifratura(new QLabel(this))
{
    setObjectName(QStringLiteral("FormMain"));
    setWindowTitle(tr("Tramella"));
    resize(537, 377);
    // The actions must exist before the toolbars and menus below take their pointers.
    createActions();

    ToolBarConnect = addToolBar("ToolBarConnect", tr("Connetti"), {ActionConnect, ActionDisconnect});
    ToolBarFile = addToolBar("ToolBarFile", tr("File"), {ActionApri, ActionSalva, ActionDownloads, nullptr, ActionOpzioni});
    ToolBarModifica = addToolBar("ToolBarModifica", tr("Modifica"),
                                 {ActionTaglia, ActionCopia, ActionIncolla, nullptr, ActionSelezionaTutto,
                                  ActionCancellaTutto});
    ToolBarVisualizza = addToolBar("ToolBarVisualizza", tr("Invio pubblico"),
                                   {ActionChat, ActionTramella, nullptr, ActionImmaginiCaratteri, ActionProverbio,
                                    ActionEmozioni});
    ToolBarInvio = addToolBar("ToolBarInvio", tr("Invio privato"),
                              {ActionMessaggioPrivato, ActionChatPrivata, ActionInvioFile, ActionInviaImmagine});
    addControl(LCDNumberTimer);
    buildPopupToolBars();

    ListBoxClients->setObjectName(QStringLiteral("ListBoxClients"));
    ListBoxClients->setSelectionMode(QAbstractItemView::SingleSelection);
    // Room for the small presence icons, not for a style's large ones.
    ListBoxClients->setIconSize(QSize(16, 16));
    ListBoxClients->setContextMenuPolicy(Qt::CustomContextMenu);
    // The pop-up opens at the click point, converted from list coordinates to screen coordinates.
    connect(ListBoxClients, &QWidget::customContextMenuRequested, this,
            [this](const QPoint &pos) { PopupMenuClientsList->popup(ListBoxClients->mapToGlobal(pos)); });
    // A selection change alters the private-action rules, so the actions are recomputed at once.
    connect(ListBoxClients, &QListWidget::itemSelectionChanged, this, &ChatWindowBase::updateActions);

    auto *middle = new QSplitter(Qt::Horizontal, this);
    middle->addWidget(ListBoxClients);
    middle->addWidget(ViewerMessages);
    // Only the message view grows when the window is resized; the list keeps its width.
    middle->setStretchFactor(1, 1);
    middle->setSizes({UserListWidth, 537 - UserListWidth});
    setUpLayout(middle);
    // createMenus connects every child QMenu that exists when it runs. It therefore comes after
    // the toolbars and the layout are built. A menu created later would not refresh the actions as
    // it opens.
    createMenus();

    LabelCifratura->setObjectName(QStringLiteral("LabelCifratura"));
    // The lock's 32-pixel drawing is scaled to the style's small icon size, to match the status
    // bar.
    const int iconSize = style()->pixelMetric(QStyle::PM_SmallIconSize);
    LabelCifratura->setPixmap(actionIcon(LabelCifratura->objectName()).pixmap(iconSize));
    LabelCifratura->setToolTip(tr("Connessione cifrata (TLS)"));
    statusBar()->addPermanentWidget(LabelCifratura);
    // Stays hidden until setServerLinkEncrypted(true) is called.
    LabelCifratura->hide();

    // The program folder is the current folder at start-up.
    ViewerMessages->PrepareEmoticonTable(QDir::currentPath());
    ListBoxClients->setFocus();
    // Sets the first enabled and checked states from the settings and the empty selection.
    updateActions();
}

ClientSettings &TFormMain::settings() const
{
    // Dereferences the shared settings pointer. Every caller relies on the client windows having
    // settings before this window is used.
    return *clientWindows().settings;
}

void TFormMain::createActions()
{
    ActionOpzioni = createAction("ActionOpzioni", tr("Opzioni"), tr("Cambia le opzioni"),
                                 QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_O));
    ActionChat = createAction("ActionChat", tr("Chat"), tr("Visualizza come chat"), QKeySequence(Qt::CTRL | Qt::Key_F11));
    ActionTramella = createAction("ActionTramella", tr("Tramella"), tr("Attiva come tramella"),
                                  QKeySequence(Qt::CTRL | Qt::Key_F12));
    ActionOptionTramella = createAction("ActionOptionTramella", tr("Opzioni tramella"), QString());
    ActionMessaggioPrivato = createAction("ActionMessaggioPrivato", tr("Messaggio privato"),
                                          tr("Invia un messaggio privato"));
    ActionChatPrivata = createAction("ActionChatPrivata", tr("Chat privata"), tr("Richiedi una chat privata ad un utente"),
                                     QKeySequence(Qt::CTRL | Qt::Key_F8));
    for (QAction *action : {ActionChat, ActionTramella, ActionFinestraChat, ActionNuovaFinestra})
        action->setCheckable(true);
    // Ticks only follow the settings; the groups draw the items as radio items.
    for (const auto &pair : {std::pair{ActionChat, ActionTramella}, std::pair{ActionFinestraChat, ActionNuovaFinestra}}) {
        auto *group = new QActionGroup(this);
        group->addAction(pair.first);
        group->addAction(pair.second);
    }

    // Both connection actions do nothing until setSession has been called.
    connect(ActionConnect, &QAction::triggered, this, [this] {
        if (m_session)
            m_session->serverLink().ConnectToServer();
    });
    connect(ActionDisconnect, &QAction::triggered, this, [this] {
        if (m_session)
            m_session->Disconnect();
    });
    connect(ActionOpzioni, &QAction::triggered, this, &TFormMain::ActionOpzioniExecute);
    connect(ActionChat, &QAction::triggered, this, &TFormMain::ActionChatExecute);
    connect(ActionTramella, &QAction::triggered, this, &TFormMain::ActionTramellaExecute);
    // These two change only the pop-up setting and leave Tipo as it is. ActionChatExecute and
    // ActionTramellaExecute, by contrast, set both.
    connect(ActionFinestraChat, &QAction::triggered, this, [this] {
        settings().MessaggioPopUp = false;
        updateActions();
    });
    connect(ActionNuovaFinestra, &QAction::triggered, this, [this] {
        settings().MessaggioPopUp = true;
        updateActions();
    });
    connect(ActionMessaggioPrivato, &QAction::triggered, this, &TFormMain::ActionMessaggioPrivatoExecute);
    connect(ActionChatPrivata, &QAction::triggered, this, &TFormMain::ActionChatPrivataExecute);
}

void TFormMain::createMenus()
{
    setUpMenuBar(MenuMain, {ActionOpzioni});

    QMenu *view = MenuMain->addMenu(tr("Visualizza"));
    view->addActions({ActionChat, ActionTramella});
    // The submenu takes its title from the action's text, so the two always read the same.
    QMenu *tramellaOptions = view->addMenu(ActionOptionTramella->text());
    tramellaOptions->addActions({ActionFinestraChat, ActionNuovaFinestra});

    QMenu *send = MenuMain->addMenu(tr("Invio"));
    QMenu *privateRequests = send->addMenu(tr("Richieste private"));
    privateRequests->addActions({ActionMessaggioPrivato, ActionChatPrivata});
    privateRequests->addSeparator();
    privateRequests->addActions({ActionInvioFile, ActionInviaImmagine});
    send->addSeparator();
    send->addActions({ActionImmaginiCaratteri, ActionProverbio, ActionEmozioni});

    MenuMain->addMenu(tr("?"));

    PopupMenuClientsList->setObjectName(QStringLiteral("PopupMenuClientsList"));
    // The list's pop-up shares the action objects of the main menus, so the same enable rules
    // apply in both places.
    PopupMenuClientsList->addActions({ActionMessaggioPrivato, ActionChatPrivata});
    PopupMenuClientsList->addSeparator();
    PopupMenuClientsList->addActions({ActionInvioFile, ActionInviaImmagine});
    PopupMenuClientsList->addSeparator();
    PopupMenuClientsList->addActions({ActionChat, ActionTramella});

    // Rules that read state without a change signal are evaluated as a menu opens.
    for (QMenu *menu : findChildren<QMenu *>())
        connect(menu, &QMenu::aboutToShow, this, &ChatWindowBase::updateActions);
}

QString TFormMain::selectedUser() const
{
    const QList<QListWidgetItem *> selected = ListBoxClients->selectedItems();
    // Single selection leaves at most one selected item. An empty string means no selection.
    return selected.isEmpty() ? QString() : selected.first()->text();
}

void TFormMain::setServerLinkEncrypted(bool encrypted)
{
    LabelCifratura->setVisible(encrypted);
}

bool TFormMain::userActionAllowed() const
{
    const QString user = selectedUser();
    // Private actions need a connection and a selected name that differs from the user's own name.
    // Here names are compared with case sensitivity.
    return IsConnected() && !user.isEmpty() && user != settings().Username;
}

// Without a session, connect and disconnect fall back to the opposite states of IsConnected.
// Opzioni is enabled only while the options dialog exists and is hidden, so it cannot be opened a
// second time while it shows.
void TFormMain::updateWindowActions()
{
    const ServerLink *link = m_session ? &m_session->serverLink() : nullptr;
    ActionConnect->setEnabled(link ? link->canConnect() : !IsConnected());
    ActionDisconnect->setEnabled(link ? link->canDisconnect() : IsConnected());
    const QDialog *options = clientWindows().options;
    ActionOpzioni->setEnabled(options && !options->isVisible());
    ActionChat->setEnabled(true);
    ActionTramella->setEnabled(true);
    ActionFinestraChat->setEnabled(true);
    ActionNuovaFinestra->setEnabled(true);
    // Checks are read back from the settings each time, so a mode changed in the options dialog
    // shows here after the next update.
    ActionChat->setChecked(settings().Tipo == ChatMode);
    ActionTramella->setChecked(settings().Tipo == TramellaMode);
    ActionFinestraChat->setChecked(!settings().MessaggioPopUp);
    ActionNuovaFinestra->setChecked(settings().MessaggioPopUp);
    ActionOptionTramella->setEnabled(true);

    const bool userAction = userActionAllowed();
    ActionMessaggioPrivato->setEnabled(userAction);
    ActionChatPrivata->setEnabled(userAction);
    ActionInvioFile->setEnabled(userAction);
    // Sending needs text in the entry as well as a connection.
    ActionInviaMessagge->setEnabled(IsConnected() && !MemoEditMessage->document()->isEmpty());
}

void TFormMain::ActionChatExecute()
{
    settings().Tipo = ChatMode;
    // Chat mode turns message boxes on and Tramella mode turns them off. The two window actions
    // can change that again afterwards.
    settings().MessaggioPopUp = true;
    updateActions();
}

void TFormMain::ActionTramellaExecute()
{
    settings().Tipo = TramellaMode;
    settings().MessaggioPopUp = false;
    updateActions();
}

void TFormMain::ActionOpzioniExecute()
{
    // exec blocks until the dialog closes. The update after it picks up any changed settings and
    // re-enables Opzioni.
    if (TFormOpzioni *options = clientWindows().options)
        options->exec();
    updateActions();
}

void TFormMain::ActionInviaMessaggeExecute()
{
    // In Chat mode a non-empty entry goes to everyone even with no user selected. In Tramella mode
    // it goes to the selected user and needs one. Any other Tipo value is sent as the command
    // itself, to the selected user, and also needs a selection.
    if (IsConnected() && m_session) {
        const bool chatMode = settings().Tipo == ChatMode;
        const QString user = selectedUser();
        if (ListBoxClients->selectedItems().isEmpty() && !chatMode) {
            Prompts::instance().message(tr("Seleziona un utente a cui inviare il messaggio!"));
        } else if (MemoEditMessage->document()->isEmpty()) {
            Prompts::instance().message(tr("Scrivi il messaggio da inviare!"));
        } else {
            const QString recipient = chatMode ? QString::fromUtf8(SpecialName::All) : user;
            const QString command = settings().Tipo == TramellaMode ? QString::fromUtf8(Command::Messaggio)
                                                                    : settings().Tipo;
            // A line that cannot go shows as undelivered in the conversation.
            const ServerLink::SendResult sent = m_session->sendToServer(command.toUtf8(), recipient.toUtf8(), entryBody());
            // The entry is cleared only on Ok, so a line that failed stays for another try. Only
            // LineTooLong raises a box, showing the link's own error text.
            if (sent == ServerLink::SendResult::Ok)
                MemoEditMessage->clear();
            else if (sent == ServerLink::SendResult::LineTooLong)
                Prompts::instance().message(m_session->serverLink().errorString());
        }
    }
    // Focus returns to the entry even when nothing was sent.
    focusEntry();
}

void TFormMain::ActionInvioFileExecute()
{
    const QString user = selectedUser();
    // Unlike the chat request, this handler does not check the user's own name itself.
    // updateWindowActions disables the action in that case.
    if (user.isEmpty())
        return;
    const QString path = chooseFileToSend();
    if (path.isEmpty())
        return;
    if (m_session)
        m_session->RequestFileSend(user, path);
}

void TFormMain::ActionMessaggioPrivatoExecute()
{
    const QString user = selectedUser();
    if (!user.isEmpty() && m_session)
        new TFormPrivateMessage(m_session->serverLink(), user);
}

void TFormMain::ActionChatPrivataExecute()
{
    const QString user = selectedUser();
    // Repeats the own-name rule of userActionAllowed, so this handler never requests a chat with
    // oneself.
    if (!user.isEmpty() && user != settings().Username && m_session)
        m_session->RequestPrivateChat(user);
}

void TFormMain::UpdateUserList(const QByteArray &commaText)
{
    // Taken before clear(), which drops the selection.
    const QString remembered = selectedUser();
    const bool hadSelection = !ListBoxClients->selectedItems().isEmpty();

    QList<QByteArray> current;
    // Re-encodes the current rows as comma text. Only the same names in the same order count as
    // unchanged, so a reordered list is rebuilt.
    for (int row = 0; row < ListBoxClients->count(); ++row)
        current.append(ListBoxClients->item(row)->text().toUtf8());
    // An empty text is ignored, so it never empties the list.
    if (commaText.isEmpty() || commaText == CommaText::write(current))
        return;

    ListBoxClients->clear();
    for (const QByteArray &name : CommaText::read(commaText))
        ListBoxClients->addItem(QString::fromUtf8(name));
    // Without an earlier selection, the rebuilt list stays unselected.
    if (!hadSelection)
        return;
    for (int row = 0; row < ListBoxClients->count(); ++row) {
        // The match ignores case: if the selected "Anna" comes back as "anna", that row is
        // selected again. The selection change then refreshes the actions through
        // itemSelectionChanged.
        if (ListBoxClients->item(row)->text().compare(remembered, Qt::CaseInsensitive) == 0) {
            ListBoxClients->setCurrentRow(row);
            return;
        }
    }
}

void TFormMain::showLine(const ChatLine &line)
{
    // Messages that waited for this client come in a burst after the
    // greeting: they go in the conversation, under their heading, not in a box each.
    if (line.kind == ChatLine::Kind::PrivateMessage && settings().MessaggioPopUp && !line.replayed)
        ShowMessagePopup(QStringLiteral("Messaggio privato da ") + line.sender + u':', line.body);
    else
        ChatWindowBase::showLine(line);
}

void TFormMain::ShowMessagePopup(const QString &prefix, const QByteArray &body)
{
    QString text = prefix + QStringLiteral("\r\n");
    // The body is comma text, and each item becomes its own CR LF line after the prefix line. For
    // example, the items "ciao" and "a presto" give three lines: the prefix, "ciao", then "a
    // presto".
    for (const QByteArray &line : CommaText::read(body))
        text += QString::fromUtf8(line) + QStringLiteral("\r\n");
    Prompts::instance().message(text);
}

void TFormMain::applyMessageFont(const FontSettings &font)
{
    const QFont qfont = toQFont(font);
    // The font is set on the entry and the list as widgets, and on the viewer through setPageFont.
    // The text colour goes into all three palettes.
    for (QWidget *widget : std::initializer_list<QWidget *>{MemoEditMessage, ListBoxClients})
        widget->setFont(qfont);
    ViewerMessages->setPageFont(font.family, font.pointSize);
    for (QWidget *widget : std::initializer_list<QWidget *>{MemoEditMessage, ListBoxClients, ViewerMessages}) {
        QPalette palette = widget->palette();
        palette.setColor(QPalette::Text, toQColor(font.color));
        widget->setPalette(palette);
    }
}

void TFormMain::applyBackgroundColor(int color)
{
    for (QWidget *widget : std::initializer_list<QWidget *>{MemoEditMessage, ListBoxClients, ViewerMessages}) {
        QPalette palette = widget->palette();
        // Base is the colour behind text in edits, lists and viewers, so all three panes change
        // their background.
        palette.setColor(QPalette::Base, toQColor(color));
        widget->setPalette(palette);
    }
}

void TFormMain::applyMenuColor(int color)
{
    // Takes the menu bar and every child QMenu that exists now. Window and Button are both set, so
    // the colour reaches bar and pop-up backgrounds alike.
    QList<QWidget *> menus{MenuMain};
    for (QMenu *menu : findChildren<QMenu *>())
        menus.append(menu);
    for (QWidget *menu : std::as_const(menus)) {
        QPalette palette = menu->palette();
        palette.setColor(QPalette::Window, toQColor(color));
        palette.setColor(QPalette::Button, toQColor(color));
        menu->setPalette(palette);
    }
}

void TFormMain::setCaption(const QString &caption)
{
    setWindowTitle(caption);
}

void TFormMain::closeEvent(QCloseEvent *event)
{
    // The program lives on in the connection manager; this window only hides.
    event->ignore();
    // Ignoring the event keeps the window alive for the manager's "Chat principale" to show again.
    hide();
}

void TFormMain::showEvent(QShowEvent *event)
{
    ChatWindowBase::showEvent(event);
    // The manager's actions are recomputed after every show and hide of this window.
    managerVisibilityChanged();
}

void TFormMain::hideEvent(QHideEvent *event)
{
    ChatWindowBase::hideEvent(event);
    managerVisibilityChanged();
}

void TFormMain::managerVisibilityChanged()
{
    // Nothing happens while the manager window does not exist.
    if (TFormConnectionMgr *manager = clientWindows().connectionMgr)
        manager->updateActions();
}
