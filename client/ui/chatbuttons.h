#pragma once

#include <QObject>
#include <QPointer>

class QAction;
class QMenu;
class QToolBar;
class QToolButton;
class TFormPrivate;

// The connection manager's buttons of the open private chats: one drop-down
// button per chat window at the end of ToolBarChat. A click on the main part
// shows or hides the chat's window; the arrow part opens PopupMenuChatPrivate,
// whose items act on the window of the button the pointer last moved over.
class ChatButtonBar : public QObject
{
    Q_OBJECT

public:
    // Each chat button is this much wider than a plain tool button: the arrow part.
    static constexpr int ArrowPartWidth = 15;
    static constexpr int ButtonWidth = 23;

    ChatButtonBar(QWidget *manager, QToolBar *toolBarChat);

    void AddChatButton(TFormPrivate *window);
    void RemoveChatButton(TFormPrivate *window);

    // Remembers the button's window for the menu items and tells apart the
    // main part (x within the button width) from the arrow part.
    void ToolButtonMouseMove(QToolButton *button, int x);
    void ToolButtonChatClick(QToolButton *button);
    void VisualizzaNascodi1Click();
    void Chiudi1Click();

    // The chat buttons in their order on the tool bar.
    QList<QToolButton *> chatButtons() const;
    static TFormPrivate *windowOf(const QToolButton *button);

    QMenu *PopupMenuChatPrivate;
    QAction *VisualizzaNascodi1;
    QAction *Chiudi1;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    static void toggle(TFormPrivate *window);

    QWidget *m_manager;
    QToolBar *m_toolBar;
    // The window the menu items act on; cleared by itself when that window is destroyed.
    QPointer<TFormPrivate> m_menuWindow;
    bool m_overArrow = false;
    int m_nextNumber = 0;
};
