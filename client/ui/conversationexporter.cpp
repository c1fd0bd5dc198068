/*
 * Asks for a target file, opens it for writing, builds the content in the form the path's
 * extension selects and writes it as UTF-8. A cancelled dialog ends the call quietly; a failure to
 * open, to write or to flush is shown through Prompts.
 */
#include "conversationexporter.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "conversation.h"
#include "messageview.h"
#include "prompts.h"

void exportConversation(MessageView *view, const QString &username, const Clock &clock,
                        const DateTimeFormats &formats)
{
    const QString path = Prompts::instance().saveFileName(
        QStringLiteral("Salva la conversazione - ") + username,
        QStringLiteral("Web Page (*.htm *.HTM *.html *.HTML);;Text files (*.txt *.TXT);;"
                       "Rich Text files (*.rtf *.RTF)"),
        ConversationExport::proposedFileName(clock(), formats), QStringLiteral("htm"));
    // An empty path means the dialog was cancelled; nothing is created.
    if (path.isEmpty())
        return;

    QFile file(path);
    // Truncate empties an existing file, so a shorter export leaves no tail of the older content.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        Prompts::instance().error(QStringLiteral("Impossibile creare il file \"%1\": %2.")
                                      .arg(QDir::toNativeSeparators(path), file.errorString()));
        return;
    }

    QString content;
    switch (ConversationExport::formFor(path)) {
    case ConversationExport::Form::Html:
        content = ConversationExport::htmlPage(
            Conversation::ConversationToHtml(view->MemoMessages(), view->MemoIcone()),
            view->MemoIcone().pictureFolder(), clock, formats);
        break;
    case ConversationExport::Form::PlainText:
        content = view->selectAllPlainText();
        break;
    // The file is already open and truncated at this point, so this form leaves an empty file.
    case ConversationExport::Form::Empty:
        break;
    }

    const QByteArray bytes = content.toUtf8();
    // A short write and a failed flush are reported alike.
    if (file.write(bytes) != bytes.size() || !file.flush()) {
        Prompts::instance().message(QStringLiteral("Si è verificato un errore nel salvataggio del file ")
                                    + QFileInfo(path).fileName() + QLatin1Char('.'));
    }
}
