/*
 * Builds the shared frame of a chat window: the actions and their shortcuts, tool bars in a
 * wrapping control bar, a message viewer above a splitter-sized entry box, context menus, and a
 * connection timer that ticks once a second. The steps must come in order: createAction and
 * addToolBar/addControl collect the controls, then buildPopupToolBars and setUpLayout place them,
 * and setUpMenuBar fills the menu bar. Every action starts disabled. updateActions is wired to
 * text, selection, focus and clipboard changes and works out again which actions are enabled. The
 * edit commands act only on the focused entry box or viewer.
 */
#include "chatwindowbase.h"

#include "actionicons.h"
#include "chatlinehtml.h"
#include "clientsettings.h"
#include "clientwindows.h"
#include "commatext.h"
#include "conversationexporter.h"
#include "filetransfers.h"
#include "flowlayout.h"
#include "messageview.h"
#include "NDCLientDisegniForm.h"
#include "prompts.h"
#include "timeformat.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLCDNumber>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QSplitter>
#include <QStatusBar>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// Square size, in pixels, of every tool bar button.
constexpr int ToolButtonSize = 23;
// Minimum height of one control bar row; the LCD read-out is 4 pixels shorter, so 24.
constexpr int ControlBarRowHeight = 28;
// Starting height of the entry area in the splitter, set against 1000 asked for the middle widget.
constexpr int EntryAreaHeight = 52;
constexpr int SendButtonSize = 50;

// True only for a plain text edit or a MessageView that has a selection; any other widget, and
// null, gives false.
bool hasSelectedText(const QWidget *widget)
{
    if (const auto *entry = qobject_cast<const QPlainTextEdit *>(widget))
        return entry->textCursor().hasSelection();
    if (const auto *view = qobject_cast<const MessageView *>(widget))
        return view->textCursor().hasSelection();
    return false;
}

} // namespace

// Creates the widgets and actions and wires their signals, but puts nothing in a layout;
// setUpLayout and setUpMenuBar do that later.
ChatWindowBase::ChatWindowBase(QWidget *parent)
    : QMainWindow(parent)
    , ControlBarMain(new QWidget(this))
    , LCDNumberTimer(new QLCDNumber(5, this))
    , ViewerMessages(new MessageView(this))
    , MemoEditMessage(new QPlainTextEdit(this))
    , ButtonInvioMessaggio(new QToolButton(this))
    , PopupToolBars(new QMenu(this))
    , PopupMenuBrowser(new QMenu(this))
    , PopupMenuEditMessage(new QMenu(this))
    , Timer1(new QTimer(this))
{
    ControlBarMain->setObjectName(QStringLiteral("ControlBarMain"));
    // A right-click on the control bar opens a menu for showing or hiding each tool bar and the
    // timer.
    ControlBarMain->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(ControlBarMain, &QWidget::customContextMenuRequested, this,
            [this](const QPoint &pos) { PopupToolBars->popup(ControlBarMain->mapToGlobal(pos)); });
    PopupToolBars->setObjectName(QStringLiteral("PopupToolBars"));
    // The check marks are read from the controls' visibility just before the menu opens.
    connect(PopupToolBars, &QMenu::aboutToShow, this, &ChatWindowBase::PopupToolBarsPopup);

    LCDNumberTimer->setObjectName(QStringLiteral("LCDNumberTimer"));
    LCDNumberTimer->setSegmentStyle(QLCDNumber::Flat);
    LCDNumberTimer->setFixedHeight(ControlBarRowHeight - 4);
    // The read-out stays hidden until the first connect.
    LCDNumberTimer->display(QStringLiteral("00.00"));
    LCDNumberTimer->hide();

    MemoEditMessage->setObjectName(QStringLiteral("MemoEditMessage"));
    MemoEditMessage->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    // The filter catches Shift+Return to send the message; see eventFilter.
    MemoEditMessage->installEventFilter(this);
    MemoEditMessage->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(MemoEditMessage, &QWidget::customContextMenuRequested, this,
            [this](const QPoint &pos) { PopupMenuEditMessage->popup(MemoEditMessage->mapToGlobal(pos)); });
    PopupMenuEditMessage->setObjectName(QStringLiteral("PopupMenuEditMessage"));

    ViewerMessages->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(ViewerMessages, &QWidget::customContextMenuRequested, this,
            [this](const QPoint &pos) { PopupMenuBrowser->popup(ViewerMessages->mapToGlobal(pos)); });
    PopupMenuBrowser->setObjectName(QStringLiteral("PopupMenuBrowser"));

    ActionConnect = createAction("ActionConnect", tr("Connect"), tr("Connetti la chat"), QKeySequence(Qt::CTRL | Qt::Key_F1));
    ActionDisconnect = createAction("ActionDisconnect", tr("Disconnect"), tr("Disconnetti la chat"),
                                    QKeySequence(Qt::CTRL | Qt::Key_F2));
    ActionApri = createAction("ActionApri", tr("Apri"), tr("Apri un file"), QKeySequence(Qt::CTRL | Qt::Key_F3));
    ActionSalva = createAction("ActionSalva", tr("Salva"), tr("Salva i messaggi"), QKeySequence(Qt::CTRL | Qt::Key_S));
    ActionDownloads = createAction("ActionDownloads", tr("Downloads"), tr("Apri un downloads"),
                                   QKeySequence(Qt::CTRL | Qt::Key_F4));
    ActionChiudi = createAction("ActionChiudi", tr("Chiudi"), tr("Chiudi il programma."), QKeySequence(Qt::ALT | Qt::Key_F4));
    ActionTaglia = createAction("ActionTaglia", tr("Taglia"), tr("Taglia"), QKeySequence(Qt::CTRL | Qt::Key_X));
    ActionCopia = createAction("ActionCopia", tr("Copia"), tr("Copia"), QKeySequence(Qt::CTRL | Qt::Key_C));
    ActionIncolla = createAction("ActionIncolla", tr("Incolla"), tr("Incolla"), QKeySequence(Qt::CTRL | Qt::Key_V));
    ActionSelezionaTutto = createAction("ActionSelezionaTutto", tr("Seleziona tutto"), tr("Seleziona tutto il contenuto"),
                                        QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_C));
    ActionCancellaTutto = createAction("ActionCancellaTutto", tr("Cancella tutto"), tr("Cancella tutto il contenuto"),
                                       QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_X));
    ActionFinestraChat = createAction("ActionFinestraChat", tr("Finestra chat"), tr("Visualizza nella finestra della chat"));
    ActionNuovaFinestra = createAction("ActionNuovaFinestra", tr("Nuova finestra"), tr("Visualizza in una nuova finestra"));
    ActionInvioFile = createAction("ActionInvioFile", tr("Invio file"), tr("Invia un file ad un utente"),
                                   QKeySequence(Qt::CTRL | Qt::Key_F9));
    ActionInviaImmagine = createAction("ActionInviaImmagine", tr("Invia immagine"), tr("Invia un immagine ad un utente"),
                                       QKeySequence(Qt::CTRL | Qt::Key_F10));
    ActionImmaginiCaratteri = createAction("ActionImmaginiCaratteri", tr("Immagine a caratteri"),
                                           tr("Invia una immagine a caretteri in chat"), QKeySequence(Qt::CTRL | Qt::Key_F5));
    ActionProverbio = createAction("ActionProverbio", tr("Proverbio"), tr("Inserisci un proverbio nel messaggio"),
                                   QKeySequence(Qt::CTRL | Qt::Key_F6));
    ActionEmozioni = createAction("ActionEmozioni", tr("Emozione"), tr("Invia una emozione ad un utente"),
                                  QKeySequence(Qt::CTRL | Qt::Key_F7));
    ActionTramellaAbout = createAction("ActionTramellaAbout", tr("Tramella V1.0"), tr("Chi?"));
    ActionInviaMessagge = createAction("ActionInviaMessagge", tr("Invia"), tr("Invia il messaggio"));
    ActionCercaCronologia = createAction("ActionCercaCronologia", tr("Cerca nella cronologia…"),
                                         tr("Cerca nelle conversazioni salvate"), QKeySequence(Qt::CTRL | Qt::Key_F));

    connect(ActionTaglia, &QAction::triggered, this, &ChatWindowBase::ActionTagliaExecute);
    connect(ActionCopia, &QAction::triggered, this, &ChatWindowBase::ActionCopiaExecute);
    connect(ActionIncolla, &QAction::triggered, this, &ChatWindowBase::ActionIncollaExecute);
    connect(ActionSelezionaTutto, &QAction::triggered, this, &ChatWindowBase::ActionSelezionaTuttoExecute);
    connect(ActionCancellaTutto, &QAction::triggered, this, &ChatWindowBase::ActionCancellaTuttoExecute);
    connect(ActionSalva, &QAction::triggered, this, &ChatWindowBase::ActionSalvaExecute);
    connect(ActionInvioFile, &QAction::triggered, this, [this] { ActionInvioFileExecute(); });
    connect(ActionInviaMessagge, &QAction::triggered, this, [this] { ActionInviaMessaggeExecute(); });
    // All three drawing actions open the same drawings window, each on a different page.
    connect(ActionImmaginiCaratteri, &QAction::triggered, this, [this] { openDrawings(TFormDisegni::PageSceltaDisegno); });
    connect(ActionProverbio, &QAction::triggered, this, [this] { openDrawings(TFormDisegni::PageProverbio); });
    connect(ActionEmozioni, &QAction::triggered, this, [this] { openDrawings(TFormDisegni::PageEmozioni); });

    // The same action objects appear in both context menus and in the main menu, so one enabled
    // state governs every place they appear.
    PopupMenuBrowser->addActions({ActionCopia});
    PopupMenuBrowser->addSeparator();
    PopupMenuBrowser->addActions({ActionSelezionaTutto, ActionCancellaTutto});
    PopupMenuBrowser->addSeparator();
    PopupMenuBrowser->addAction(ActionSalva);
    PopupMenuEditMessage->addActions({ActionTaglia, ActionCopia, ActionIncolla});
    PopupMenuEditMessage->addSeparator();
    PopupMenuEditMessage->addActions({ActionSelezionaTutto, ActionCancellaTutto});

    ButtonInvioMessaggio->setObjectName(QStringLiteral("ButtonInvioMessaggio"));
    // The button takes its text, icon and enabled state from ActionInviaMessagge.
    ButtonInvioMessaggio->setDefaultAction(ActionInviaMessagge);
    ButtonInvioMessaggio->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    ButtonInvioMessaggio->setFixedSize(SendButtonSize, SendButtonSize);

    // The enable rules follow every change they read.
    connect(MemoEditMessage, &QPlainTextEdit::textChanged, this, &ChatWindowBase::updateActions);
    connect(MemoEditMessage, &QPlainTextEdit::selectionChanged, this, &ChatWindowBase::updateActions);
    connect(ViewerMessages, &QTextBrowser::selectionChanged, this, &ChatWindowBase::updateActions);
    connect(ViewerMessages, &MessageView::viewTextChanged, this, &ChatWindowBase::updateActions);
    // Focus decides which widget the edit actions target, so they are checked again on every focus
    // change in the application.
    connect(qApp, &QApplication::focusChanged, this, &ChatWindowBase::updateActions);
    // Paste depends on whether the clipboard holds text.
    connect(QGuiApplication::clipboard(), &QClipboard::dataChanged, this, &ChatWindowBase::updateActions);

    Timer1->setObjectName(QStringLiteral("Timer1"));
    // Ticks every second for the whole life of the window; Timer1Timer returns at once while no
    // connection is running.
    Timer1->setInterval(1000);
    connect(Timer1, &QTimer::timeout, this, &ChatWindowBase::Timer1Timer);
    Timer1->start();
}

ChatWindowBase::~ChatWindowBase()
{
    // Once this part of the window is gone, neither the application's focus
    // changes nor the signals of the children dying after it may reach its
    // rules: they would run on an object that is no longer a chat window.
    disconnect(qApp, nullptr, this, nullptr);
    // findChildren searches recursively, so grandchildren such as tool bar buttons are
    // disconnected too.
    for (QObject *child : findChildren<QObject *>())
        disconnect(child, nullptr, this, nullptr);
}

QAction *ChatWindowBase::createAction(const char *name, const QString &caption, const QString &hint,
                                      const QKeySequence &keys)
{
    auto *action = new QAction(caption, this);
    // The object name also chooses the icon, through actionIcon.
    action->setObjectName(QLatin1String(name));
    action->setToolTip(hint);
    action->setStatusTip(hint);
    action->setShortcut(keys);
    action->setIcon(actionIcon(QLatin1String(name)));
    action->setEnabled(false);
    // Adding the action to the window makes its shortcut work even where the action sits in no
    // visible menu or tool bar.
    addAction(action);
    return action;
}

QToolBar *ChatWindowBase::addToolBar(const char *name, const QString &caption, const QList<QAction *> &actions)
{
    // Parented to the control bar; setUpLayout later places it in the flow layout.
    auto *toolBar = new QToolBar(caption, ControlBarMain);
    toolBar->setObjectName(QLatin1String(name));
    toolBar->setIconSize(QSize(16, 16));
    toolBar->setMovable(false);
    toolBar->setFloatable(false);
    toolBar->setContextMenuPolicy(Qt::NoContextMenu); // the control bar shows PopupToolBars
    // A null entry in the list becomes a separator, e.g. {a, nullptr, b} gives a, a separator,
    // then b.
    for (QAction *action : actions) {
        if (action)
            toolBar->addAction(action);
        else
            toolBar->addSeparator();
    }
    // Runs after all actions are added, since the tool bar creates a button for each action only
    // as that action is added.
    for (QToolButton *button : toolBar->findChildren<QToolButton *>()) {
        button->setAutoRaise(true);
        button->setFixedSize(ToolButtonSize, ToolButtonSize);
    }
    // Registers the tool bar so that it gets an item in PopupToolBars and a place in the control
    // bar.
    addControl(toolBar);
    return toolBar;
}

// The order of the calls sets the order of the controls in the flow layout and in PopupToolBars.
void ChatWindowBase::addControl(QWidget *control)
{
    m_controls.append(control);
}

// Must run after every control is added, and only once: each call appends one more item per
// control.
void ChatWindowBase::buildPopupToolBars()
{
    for (QWidget *control : std::as_const(m_controls)) {
        const auto *toolBar = qobject_cast<QToolBar *>(control);
        // A control that is not a tool bar gets the caption of the connection timer read-out.
        QAction *item = PopupToolBars->addAction(toolBar ? toolBar->windowTitle() : tr("Timer di connessione"));
        item->setCheckable(true);
        // The item carries its control so that PopupToolBarsPopup can read its visibility back.
        item->setData(QVariant::fromValue(control));
        // The control is the connection's context, so the connection ends when the control is
        // destroyed. A click flips the control's visibility, e.g. a hidden tool bar is shown.
        connect(item, &QAction::triggered, control, [control] { control->setVisible(control->isHidden()); });
    }
}

// Any settingsActions get their own section between the file actions and Chiudi.
void ChatWindowBase::setUpMenuBar(QMenuBar *menuBar, const QList<QAction *> &settingsActions)
{
    menuBar->setObjectName(QStringLiteral("MenuMain"));
    setMenuBar(menuBar);

    QMenu *file = menuBar->addMenu(tr("File"));
    file->addActions({ActionConnect, ActionDisconnect});
    file->addSeparator();
    file->addActions({ActionApri, ActionSalva, ActionDownloads});
    file->addSeparator();
    if (!settingsActions.isEmpty()) {
        file->addActions(settingsActions);
        file->addSeparator();
    }
    file->addAction(ActionChiudi);

    QMenu *edit = menuBar->addMenu(tr("Modifica"));
    edit->addActions({ActionTaglia, ActionCopia, ActionIncolla});
    edit->addSeparator();
    edit->addActions({ActionSelezionaTutto, ActionCancellaTutto});
    edit->addSeparator();
    edit->addAction(ActionCercaCronologia);
}

void ChatWindowBase::PopupToolBarsPopup()
{
    // Every item is expected to come from buildPopupToolBars and so to hold its widget in its
    // data.
    for (QAction *item : PopupToolBars->actions())
        item->setChecked(!item->data().value<QWidget *>()->isHidden());
}

// Must follow every addControl: a control added later is not put in the flow layout.
void ChatWindowBase::setUpLayout(QWidget *middle)
{
    // The tool bars wrap onto further rows when the window is too narrow for them.
    auto *controlLayout = new FlowLayout(ControlBarMain, 4);
    controlLayout->setContentsMargins(2, 2, 2, 2);
    for (QWidget *control : std::as_const(m_controls))
        controlLayout->addWidget(control);
    ControlBarMain->setMinimumHeight(ControlBarRowHeight);

    auto *entryArea = new QWidget(this);
    auto *entryLayout = new QHBoxLayout(entryArea);
    entryLayout->setContentsMargins(0, 0, 0, 0);
    entryLayout->addWidget(MemoEditMessage);
    entryLayout->addWidget(ButtonInvioMessaggio, 0, Qt::AlignTop);

    auto *splitter = new QSplitter(Qt::Vertical, this);
    splitter->addWidget(middle);
    splitter->addWidget(entryArea);
    // Only the middle pane grows with the window; the entry area keeps its height unless the user
    // drags the handle.
    splitter->setStretchFactor(0, 1);
    splitter->setStretchFactor(1, 0);
    // The splitter scales 1000 : 52 to its real height, so the entry area starts at about 52
    // pixels.
    splitter->setSizes({1000, EntryAreaHeight});

    auto *central = new QWidget(this);
    auto *layout = new QVBoxLayout(central);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(ControlBarMain);
    layout->addWidget(splitter, 1);
    setCentralWidget(central);

    auto *statusBar = new QStatusBar(this);
    statusBar->setObjectName(QStringLiteral("StatusBarMain"));
    setStatusBar(statusBar);
}

// Connecting shows the timer and starts the count again from zero. Disconnecting stops the count
// but leaves the last value on the read-out.
void ChatWindowBase::SetConnected(bool connected)
{
    m_connected = connected;
    if (connected) {
        LCDNumberTimer->show();
        m_connectedSince = QDateTime::currentDateTime();
    } else {
        // The read-out keeps its last value.
        m_connectedSince = QDateTime();
    }
    updateActions();
}

void ChatWindowBase::Timer1Timer()
{
    if (!m_connectedSince.isValid())
        return;
    // The elapsed milliseconds become a time of day counted from midnight, so after 24 hours the
    // count wraps back to zero.
    const qint64 elapsed = m_connectedSince.msecsTo(QDateTime::currentDateTime());
    const QString text = TimeFormat::longTime(QTime(0, 0).addMSecs(elapsed));
    LCDNumberTimer->display(text.left(4));
}

void ChatWindowBase::showLine(const ChatLine &line)
{
    // Lines of kinds that ChatLineHtml does not show in a conversation are dropped here.
    if (ChatLineHtml::isShownInConversation(line.kind))
        ViewerMessages->AppendLine(line);
}

void ChatWindowBase::showTransferProgress(const TransferProgress &progress)
{
    statusBar()->showMessage(progress.statusText());
}

// Turns the entry's text into one comma text item per line, as UTF-8. Only a single trailing
// newline is dropped, so "a\nb\n" gives a and b, "a\n\n" gives a and an empty item, and an empty
// text still gives one empty item.
QByteArray commaTextOfEntry(const QString &text)
{
    QStringList lines = text.split(u'\n');
    if (lines.size() > 1 && lines.last().isEmpty())
        lines.removeLast();
    QList<QByteArray> items;
    items.reserve(lines.size());
    for (const QString &line : std::as_const(lines))
        items.append(line.toUtf8());
    return CommaText::write(items);
}

void ChatWindowBase::focusEntry()
{
    // Keeps focus out of an entry that is disabled or hidden.
    if (MemoEditMessage->isEnabled() && MemoEditMessage->isVisible())
        MemoEditMessage->setFocus();
}

QString ChatWindowBase::chooseFileToSend()
{
    return Prompts::instance().openFileName(tr("Seleziona il file da inviare"),
                                            tr("Tutti i formati di file (*)"));
}

bool ChatWindowBase::eventFilter(QObject *watched, QEvent *event)
{
    // Shift+Return (the main keyboard's, not the keypad's Enter) sends; the
    // line break that Return added is left out of the message.
    if (watched == MemoEditMessage && event->type() == QEvent::KeyRelease) {
        const auto *key = static_cast<QKeyEvent *>(event);
        if (key->key() == Qt::Key_Return && key->modifiers().testFlag(Qt::ShiftModifier)
            && !key->modifiers().testFlag(Qt::KeypadModifier)) {
            // The actions are updated first, so ActionInviaMessagge's enabled state reflects the
            // entry's current text before the action is triggered.
            updateActions();
            ActionInviaMessagge->trigger();
            // The event is consumed, so the key release goes no further.
            return true;
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

// Four actions are always enabled here. Rules specific to the window are left to
// updateWindowActions, which runs last, so what it sets is final.
void ChatWindowBase::updateActions()
{
    updateEditActions();
    // Saving needs text in the viewer, whatever has focus.
    ActionSalva->setEnabled(ViewerMessages->hasViewText());
    ActionImmaginiCaratteri->setEnabled(true);
    ActionProverbio->setEnabled(true);
    ActionEmozioni->setEnabled(true);
    ActionCercaCronologia->setEnabled(true);
    updateWindowActions();
}

// Edit commands apply only to a plain text edit or to the viewer holding this window's focus;
// otherwise this gives null, which disables them all.
QWidget *ChatWindowBase::editTarget() const
{
    QWidget *focus = focusWidget();
    if (qobject_cast<QPlainTextEdit *>(focus) || focus == ViewerMessages)
        return focus;
    return nullptr;
}

void ChatWindowBase::updateEditActions()
{
    QWidget *target = editTarget();
    const auto *entry = qobject_cast<QPlainTextEdit *>(target);
    const bool viewTarget = target == ViewerMessages;
    // Select all and clear all need text in the target, either the entry's document or the
    // viewer's text; with no target both are off.
    const bool hasText = entry ? !entry->document()->isEmpty() : viewTarget && ViewerMessages->hasViewText();
    const QMimeData *clipboard = QGuiApplication::clipboard()->mimeData();

    ActionTaglia->setEnabled(entry && hasSelectedText(entry));
    ActionCopia->setEnabled(hasSelectedText(target));
    // Paste goes only into a plain text edit, and only when the clipboard offers text.
    ActionIncolla->setEnabled(entry && clipboard && clipboard->hasText());
    ActionSelezionaTutto->setEnabled(hasText);
    ActionCancellaTutto->setEnabled(hasText);
}

void ChatWindowBase::ActionTagliaExecute()
{
    if (auto *entry = qobject_cast<QPlainTextEdit *>(editTarget()))
        entry->cut();
}

void ChatWindowBase::ActionCopiaExecute()
{
    QWidget *target = editTarget();
    if (auto *entry = qobject_cast<QPlainTextEdit *>(target))
        entry->copy();
    else if (target == ViewerMessages)
        ViewerMessages->copy();
}

void ChatWindowBase::ActionIncollaExecute()
{
    if (auto *entry = qobject_cast<QPlainTextEdit *>(editTarget()))
        entry->paste();
}

void ChatWindowBase::ActionSelezionaTuttoExecute()
{
    QWidget *target = editTarget();
    if (auto *entry = qobject_cast<QPlainTextEdit *>(target))
        entry->selectAll();
    else if (target == ViewerMessages)
        ViewerMessages->selectAll();
    // Selecting changes what Taglia and Copia may do, so the enabled states are worked out again
    // at once.
    updateActions();
}

void ChatWindowBase::ActionCancellaTuttoExecute()
{
    QWidget *target = editTarget();
    if (auto *entry = qobject_cast<QPlainTextEdit *>(target))
        entry->clear();
    else if (target == ViewerMessages)
        ViewerMessages->clearView();
    // Clearing empties the target, so select all, clear all and Salva are checked again at once.
    updateActions();
}

void ChatWindowBase::ActionSalvaExecute()
{
    const ClientSettings *settings = clientWindows().settings;
    // With no settings, the export gets an empty user name.
    exportConversation(ViewerMessages, settings ? settings->Username : QString());
}

void ChatWindowBase::openDrawings(int page)
{
    TFormDisegni *drawings = clientWindows().drawings;
    // Does nothing while no drawings window exists.
    if (!drawings)
        return;
    // The drawings window is shared by every chat, so each call points it at this window before
    // showing the page.
    drawings->SetTargetWindow(this);
    drawings->showPage(page);
}
