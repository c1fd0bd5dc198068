#include "widgetprompts.h"

#include "guiconversions.h"

#include <optional>
#include <utility>

#include <QAbstractButton>
#include <QApplication>
#include <QColorDialog>
#include <QFileDialog>
#include <QFontDialog>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>

namespace {

const QString Title = QStringLiteral("Tramella");

// Texts carry <b> markup; everything else in them is shown as typed.
QString richText(const QString &text)
{
    QString html = text.toHtmlEscaped();
    html.replace(QStringLiteral("&lt;b&gt;"), QStringLiteral("<b>"), Qt::CaseInsensitive);
    html.replace(QStringLiteral("&lt;/b&gt;"), QStringLiteral("</b>"), Qt::CaseInsensitive);
    html.replace(u'\n', QStringLiteral("<br>"));
    return html;
}

// The window a dialog sits over: the active one, unless it is the splash,
// which closes itself a tick after loading and would take with it the
// question the first start asks while it is still on screen.
QWidget *dialogParent()
{
    QWidget *window = QApplication::activeWindow();
    return window && window->windowType() != Qt::SplashScreen ? window : nullptr;
}

// A dialog of its own over dialogParent(). That window may be deleted while
// the dialog's event loop runs (a private chat whose peer ended it): it then
// deletes the dialog as its child, and the dialog reads as cancelled.
template<typename Dialog>
class ModalDialog
{
public:
    template<typename... Args>
    explicit ModalDialog(Args &&...args) : m_dialog(new Dialog(std::forward<Args>(args)...))
    {
    }
    ~ModalDialog() { delete m_dialog; }
    Q_DISABLE_COPY_MOVE(ModalDialog)

    Dialog *operator->() const { return m_dialog; }

    // What exec() returned; nothing when the dialog went with its window.
    std::optional<int> exec()
    {
        const int result = m_dialog->exec();
        return m_dialog ? std::optional(result) : std::nullopt;
    }
    // Whether the user accepted the dialog, which is still there then.
    bool accepted() { return exec() == QDialog::Accepted; }

private:
    QPointer<Dialog> m_dialog;
};

// Shows a box over the active window and returns the button the user chose,
// NoButton when the box went with its window.
int showBox(QMessageBox::Icon icon, const QString &text, QMessageBox::StandardButtons buttons = QMessageBox::Ok,
            QMessageBox::StandardButton defaultButton = QMessageBox::Ok)
{
    ModalDialog<QMessageBox> box(icon, Title, richText(text), buttons, dialogParent());
    box->setTextFormat(Qt::RichText);
    box->setDefaultButton(defaultButton);
    // The program loads no Qt translation: "Yes" is named here ("No" reads the same).
    if (QAbstractButton *yes = box->button(QMessageBox::Yes))
        yes->setText(QStringLiteral("&Sì"));
    return box.exec().value_or(QMessageBox::NoButton);
}

QString chosenFile(ModalDialog<QFileDialog> &dialog)
{
    if (!dialog.accepted() || dialog->selectedFiles().isEmpty())
        return {};
    return dialog->selectedFiles().constFirst();
}

} // namespace

void WidgetPrompts::message(const QString &text)
{
    showBox(QMessageBox::Information, text);
}

void WidgetPrompts::error(const QString &text)
{
    showBox(QMessageBox::Critical, text);
}

bool WidgetPrompts::confirm(const QString &text)
{
    return showBox(QMessageBox::Question, text, QMessageBox::Yes | QMessageBox::No, QMessageBox::No)
           == QMessageBox::Yes;
}

QString WidgetPrompts::openFileName(const QString &title, const QString &filter, const QString &proposedName)
{
    ModalDialog<QFileDialog> dialog(dialogParent(), title, QString(), filter);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    // A proposed name may be a placeholder that the user confirms inside the
    // folder they opened (the folder choice works that way): it need not exist.
    dialog->setFileMode(proposedName.isEmpty() ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
    if (!proposedName.isEmpty())
        dialog->selectFile(proposedName);
    return chosenFile(dialog);
}

QString WidgetPrompts::saveFileName(const QString &title, const QString &filters, const QString &proposedName,
                                    const QString &defaultSuffix)
{
    ModalDialog<QFileDialog> dialog(dialogParent(), title, QString(), filters);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    dialog->setDefaultSuffix(defaultSuffix);
    dialog->selectFile(proposedName);
    return chosenFile(dialog);
}

std::optional<QString> WidgetPrompts::password(const QString &text)
{
    // Not QInputDialog::getText(), whose dialog lives on the stack.
    ModalDialog<QInputDialog> dialog(dialogParent());
    dialog->setWindowTitle(Title);
    // The label reads markup as the boxes do.
    dialog->setLabelText(richText(text));
    dialog->setTextEchoMode(QLineEdit::Password);
    dialog->setOkButtonText(QStringLiteral("OK"));
    dialog->setCancelButtonText(QStringLiteral("Annulla"));
    if (!dialog.accepted())
        return std::nullopt;
    return dialog->textValue();
}

std::optional<QString> WidgetPrompts::text(const QString &label, const QString &initial, int maxLength)
{
    ModalDialog<QInputDialog> dialog(dialogParent());
    dialog->setWindowTitle(Title);
    dialog->setLabelText(label);
    dialog->setTextValue(initial);
    dialog->setOkButtonText(QStringLiteral("OK"));
    dialog->setCancelButtonText(QStringLiteral("Annulla"));
    // The field exists once the dialog is in text mode.
    if (auto *field = dialog->findChild<QLineEdit *>())
        field->setMaxLength(maxLength);
    if (!dialog.accepted())
        return std::nullopt;
    return dialog->textValue();
}

std::optional<FontSettings> WidgetPrompts::chooseFont(const FontSettings &initial)
{
    // Not QFontDialog::getFont(), whose dialog lives on the stack.
    ModalDialog<QFontDialog> dialog(toQFont(initial), dialogParent());
    if (!dialog.accepted())
        return std::nullopt;
    // The font dialog has no colour: the font keeps the one it had.
    return fromQFont(dialog->selectedFont(), initial.color);
}

std::optional<int> WidgetPrompts::chooseColor(int initial)
{
    // Not QColorDialog::getColor(), whose dialog lives on the stack.
    ModalDialog<QColorDialog> dialog(toQColor(initial), dialogParent());
    if (!dialog.accepted())
        return std::nullopt;
    return fromQColor(dialog->selectedColor());
}
