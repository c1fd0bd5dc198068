/*
 * A small tool window that sends one private message to a named recipient over the server link and
 * frees itself once closed. Typing in the memo enables "Invia"; "Invia" or Shift+Return sends the
 * text as a Messaggio command carrying the recipient in UTF-8. A line the link rejects as too long
 * leaves the window open with the link's error, while any other failure is reported and the window
 * closes.
 */
#include "NDClientPrivateMessage.h"

#include "chatwindowbase.h"
#include "commands.h"
#include "prompts.h"
#include "serverlink.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QPushButton>

TFormPrivateMessage::TFormPrivateMessage(ServerLink &link, const QString &recipient, QWidget *parent)
    : QDialog(parent, Qt::Tool)
    , Memo1(new QPlainTextEdit(this))
    , Panel1(new QFrame(this))
    , OKBtn(new QPushButton(tr("Invia"), Panel1))
    , CancelBtn(new QPushButton(tr("Annulla"), Panel1))
    , m_link(link)
    , m_recipientName(recipient)
{
    setObjectName(QStringLiteral("FormPrivateMessage"));
    // Every way of closing (after sending, "Annulla", an empty recipient) deletes the window, so
    // no pointer to it outlives a close.
    setAttribute(Qt::WA_DeleteOnClose);
    setModal(false);
    setBackgroundRole(QPalette::Button);
    resize(355, 104);

    Memo1->setObjectName(QStringLiteral("Memo1"));
    // The filter sees the memo's keys before the text edit does, which lets Shift+Return send
    // instead of inserting a line break.
    Memo1->installEventFilter(this);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    Panel1->setFrameShape(QFrame::Panel);
    Panel1->setFrameShadow(QFrame::Sunken);
    Panel1->setFixedWidth(84);
    OKBtn->setObjectName(QStringLiteral("OKBtn"));
    OKBtn->setDefault(true);
    OKBtn->setGeometry(6, 27, 75, 25);
    CancelBtn->setObjectName(QStringLiteral("CancelBtn"));
    CancelBtn->setGeometry(6, 56, 75, 25);

    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(Memo1);
    layout->addWidget(Panel1);

    connect(Memo1, &QPlainTextEdit::textChanged, this, &TFormPrivateMessage::Memo1Change);
    connect(OKBtn, &QPushButton::clicked, this, &TFormPrivateMessage::OKBtnClick);
    connect(CancelBtn, &QPushButton::clicked, this, &QDialog::reject);

    setWindowTitle(tr("Messaggio per ") + m_recipientName);
    show();
    activateWindow();
    Memo1->setFocus();
    // The window is already shown when the recipient is checked; with no recipient it closes at
    // once and frees itself.
    if (m_recipientName.isEmpty())
        close();
}

void TFormPrivateMessage::Memo1Change()
{
    OKBtn->setEnabled(!Memo1->document()->isEmpty());
}

void TFormPrivateMessage::OKBtnClick()
{
    // "Invia" stays enabled until the first text change, so an empty memo is rejected here too.
    if (Memo1->document()->isEmpty())
        return;
    const ServerLink::SendResult sent
        = m_link.SendToServer(Command::Messaggio, m_recipientName.toUtf8(), commaTextOfEntry(Memo1->toPlainText()));
    if (sent == ServerLink::SendResult::LineTooLong) {
        // The text stays for the user to shorten rather than being lost.
        Prompts::instance().message(m_link.errorString());
        return;
    }
    if (sent != ServerLink::SendResult::Ok)
        Prompts::instance().message(QStringLiteral("<b>Impossibile</b> recapitare il messaggio per ") + m_recipientName
                                    + u'.');
    close();
}

namespace {

bool isShiftReturn(const QKeyEvent *event)
{
    return event->key() == Qt::Key_Return && event->modifiers().testFlag(Qt::ShiftModifier)
           && !event->modifiers().testFlag(Qt::KeypadModifier);
}

} // namespace

bool TFormPrivateMessage::FormKeyUp(const QKeyEvent *event)
{
    if (!isShiftReturn(event))
        return false;
    // click() does nothing while "Invia" is disabled, so Shift+Return on an empty memo sends
    // nothing.
    OKBtn->click();
    return true;
}

void TFormPrivateMessage::keyReleaseEvent(QKeyEvent *event)
{
    // Keys released elsewhere in the dialog, and anything other than Shift+Return, get the default
    // handling.
    if (!FormKeyUp(event))
        QDialog::keyReleaseEvent(event);
}

bool TFormPrivateMessage::eventFilter(QObject *watched, QEvent *event)
{
    // Only the memo's key presses and releases are intercepted; every other event passes through
    // unchanged.
    if (watched == Memo1 && (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease)) {
        const auto *key = static_cast<QKeyEvent *>(event);
        // Shift+Return adds no line break: the message is sent as typed, and
        // an emptied text stays empty (and "Invia" disabled).
        if (event->type() == QEvent::KeyPress)
            return isShiftReturn(key);
        // Handled here and consumed, so that one release never clicks twice.
        if (FormKeyUp(key))
            return true;
    }
    return QDialog::eventFilter(watched, event);
}
