#pragma once

#include "chatline.h"

#include <QDateTime>
#include <QMainWindow>
#include <QPlainTextEdit>

class MessageView;
struct TransferProgress;
class QAction;
class QLCDNumber;
class QMenu;
class QMenuBar;
class QSplitter;
class QTimer;
class QToolBar;
class QToolButton;

// The lines of an entry box's text as comma text; a last empty line, the one
// that a final Return leaves, is not part of it.
QByteArray commaTextOfEntry(const QString &text);

// What the main chat window and the private chat windows share: the control
// bar with its tool-bar menu, the connection timer, the conversation view,
// the entry box with Shift+Return and its "Invia" button, the edit actions,
// the drawings actions and the export. Each window adds its own actions,
// menus and enable rules.
class ChatWindowBase : public QMainWindow
{
    Q_OBJECT

public:
    ~ChatWindowBase() override;

    void SetConnected(bool connected);
    bool IsConnected() const { return m_connected; }

    // Shows a line of the session in this window's conversation.
    virtual void showLine(const ChatLine &line);
    // Shows how far a transfer has got in the status bar.
    void showTransferProgress(const TransferProgress &progress);

    // Evaluates every action's enable and tick rule again.
    void updateActions();

    // One tick of the connection timer: shows the time since connecting.
    void Timer1Timer();

    QWidget *ControlBarMain;
    QLCDNumber *LCDNumberTimer;
    MessageView *ViewerMessages;
    QPlainTextEdit *MemoEditMessage;
    QToolButton *ButtonInvioMessaggio;
    QMenu *PopupToolBars;
    QMenu *PopupMenuBrowser;
    QMenu *PopupMenuEditMessage;
    QTimer *Timer1;

    QAction *ActionConnect;
    QAction *ActionDisconnect;
    QAction *ActionApri;
    QAction *ActionSalva;
    QAction *ActionDownloads;
    QAction *ActionChiudi;
    QAction *ActionTaglia;
    QAction *ActionCopia;
    QAction *ActionIncolla;
    QAction *ActionSelezionaTutto;
    QAction *ActionCancellaTutto;
    QAction *ActionFinestraChat;
    QAction *ActionNuovaFinestra;
    QAction *ActionInvioFile;
    QAction *ActionInviaImmagine;
    QAction *ActionImmaginiCaratteri;
    QAction *ActionProverbio;
    QAction *ActionEmozioni;
    QAction *ActionTramellaAbout;
    QAction *ActionInviaMessagge;
    QAction *ActionCercaCronologia;

protected:
    explicit ChatWindowBase(QWidget *parent = nullptr);

    // Actions whose execute carries no behaviour in a window stay disabled.
    QAction *createAction(const char *name, const QString &caption, const QString &hint,
                          const QKeySequence &keys = {});

    // Puts a tool bar (or, for any other control, the control itself) at the
    // end of the control bar.
    QToolBar *addToolBar(const char *name, const QString &caption, const QList<QAction *> &actions);
    void addControl(QWidget *control);
    // Fills PopupToolBars with one item per control of the control bar.
    void buildPopupToolBars();
    // Makes `menuBar` the window's menu bar and gives it the "File" menu,
    // with `settingsActions` in a group before "Chiudi", and the "Modifica"
    // menu of the edit actions.
    void setUpMenuBar(QMenuBar *menuBar, const QList<QAction *> &settingsActions = {});

    // Lays out the control bar, `middle` (which holds the view) and the entry area.
    void setUpLayout(QWidget *middle);

    QByteArray entryBody() const { return commaTextOfEntry(MemoEditMessage->toPlainText()); }
    // Gives the entry box the focus when it can take it.
    void focusEntry();

    // The window's own enable rules, run by updateActions().
    virtual void updateWindowActions() = 0;
    virtual void ActionInviaMessaggeExecute() = 0;
    virtual void ActionInvioFileExecute() = 0;

    // The file the user picks to send, empty when cancelled.
    static QString chooseFileToSend();

    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void updateEditActions();
    QWidget *editTarget() const;
    void ActionTagliaExecute();
    void ActionCopiaExecute();
    void ActionIncollaExecute();
    void ActionSelezionaTuttoExecute();
    void ActionCancellaTuttoExecute();
    void ActionSalvaExecute();
    void openDrawings(int page);
    void PopupToolBarsPopup();

    bool m_connected = false;
    QDateTime m_connectedSince; // invalid while the timer is not running
    QList<QWidget *> m_controls;
};
