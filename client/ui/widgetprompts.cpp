#include "widgetprompts.h"

#include "guiconversions.h"

#include <QAbstractButton>
#include <QApplication>
#include <QColorDialog>
#include <QFileDialog>
#include <QFontDialog>
#include <QMessageBox>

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

// Shows a box over the active window and returns the button the user chose.
int showBox(QMessageBox::Icon icon, const QString &text, QMessageBox::StandardButtons buttons = QMessageBox::Ok,
            QMessageBox::StandardButton defaultButton = QMessageBox::Ok)
{
    QMessageBox box(icon, Title, richText(text), buttons, QApplication::activeWindow());
    box.setTextFormat(Qt::RichText);
    box.setDefaultButton(defaultButton);
    // The program loads no Qt translation: "Yes" is named here ("No" reads the same).
    if (QAbstractButton *yes = box.button(QMessageBox::Yes))
        yes->setText(QStringLiteral("&Sì"));
    return box.exec();
}

QString fileDialog(QFileDialog &dialog)
{
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    return dialog.selectedFiles().constFirst();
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
    QFileDialog dialog(QApplication::activeWindow(), title, QString(), filter);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    // A proposed name may be a placeholder that the user confirms inside the
    // folder they opened (the folder choice works that way): it need not exist.
    dialog.setFileMode(proposedName.isEmpty() ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
    if (!proposedName.isEmpty())
        dialog.selectFile(proposedName);
    return fileDialog(dialog);
}

QString WidgetPrompts::saveFileName(const QString &title, const QString &filters, const QString &proposedName,
                                    const QString &defaultSuffix)
{
    QFileDialog dialog(QApplication::activeWindow(), title, QString(), filters);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setDefaultSuffix(defaultSuffix);
    dialog.selectFile(proposedName);
    return fileDialog(dialog);
}

std::optional<FontSettings> WidgetPrompts::chooseFont(const FontSettings &initial)
{
    bool ok = false;
    const QFont font = QFontDialog::getFont(&ok, toQFont(initial), QApplication::activeWindow());
    if (!ok)
        return std::nullopt;
    // The font dialog has no colour: the font keeps the one it had.
    return fromQFont(font, initial.color);
}

std::optional<int> WidgetPrompts::chooseColor(int initial)
{
    const QColor color = QColorDialog::getColor(toQColor(initial), QApplication::activeWindow());
    if (!color.isValid())
        return std::nullopt;
    return fromQColor(color);
}
