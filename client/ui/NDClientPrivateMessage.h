#pragma once

#include <QDialog>

class QFrame;
class QPlainTextEdit;
class QPushButton;
class ServerLink;

// A small dialog for one private message to one user, sent through the
// server link as "Messaggio". Not modal; several can be open at once. It
// shows itself on creation and destroys itself when closed.
class TFormPrivateMessage : public QDialog
{
    Q_OBJECT

public:
    TFormPrivateMessage(ServerLink &link, const QString &recipient, QWidget *parent = nullptr);

    QString RecipientName() const { return m_recipientName; }

    QPlainTextEdit *Memo1;
    QFrame *Panel1;
    QPushButton *OKBtn;
    QPushButton *CancelBtn;

protected:
    void keyReleaseEvent(QKeyEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void Memo1Change();
    void OKBtnClick();
    // Shift+Return of the main keyboard clicks "Invia" while it is enabled.
    bool FormKeyUp(const QKeyEvent *event);

    ServerLink &m_link;
    const QString m_recipientName;
};
