/*
 * Turns a ChatLine into conversation store lines. prefix picks a bold Italian label for each kind,
 * and puts the local date and time first on replayed public lines and private messages. storeLines
 * passes that prefix and the body to Conversation::messageLines, quoting the body first for
 * notices. A scrollback note becomes a single escaped, centred separator instead. The two request
 * kinds get no prefix, and isShownInConversation keeps them out of conversations.
 */
#include "chatlinehtml.h"

#include "commatext.h"
#include "conversation.h"

#include <QLocale>

namespace ChatLineHtml {

namespace {

QString bold(const QString &text)
{
    return QStringLiteral("<b>") + text + QStringLiteral("</b>");
}

// Notices carry their body as one quoted item, so commas in it stay in one line.
bool quotesBody(ChatLine::Kind kind)
{
    return kind == ChatLine::Kind::Connection || kind == ChatLine::Kind::Disconnection
           || kind == ChatLine::Kind::TransferNotice;
}

// A line from before the connection (one the server kept, a private message
// that waited) says when it was written.
QString replayedTime(const ChatLine &line)
{
    // A line that is not replayed gets an empty string, so its prefix starts directly with the
    // bold label. A replayed one gets the system locale's short date and time, then a space.
    return line.replayed ? QLocale::system().toString(line.time, QLocale::ShortFormat) + u' ' : QString();
}

} // namespace

bool isShownInConversation(ChatLine::Kind kind)
{
    return kind != ChatLine::Kind::ChatRequest && kind != ChatLine::Kind::FileOffer;
}

QString prefix(const ChatLine &line)
{
    // Only Chat and PrivateMessage use replayedTime. Other kinds never show a time, even when
    // replayed is set.
    switch (line.kind) {
    case ChatLine::Kind::Chat:
        return replayedTime(line) + bold(line.sender) + QStringLiteral(" > ");
    case ChatLine::Kind::PrivateChat:
        return bold(line.sender) + QStringLiteral(" > ");
    case ChatLine::Kind::PrivateMessage:
        return replayedTime(line) + bold(QStringLiteral("Messaggio privato da ") + line.sender) + QStringLiteral(" > ");
    case ChatLine::Kind::Connection:
        return bold(QStringLiteral("Connessione")) + u':';
    case ChatLine::Kind::Disconnection:
        return bold(QStringLiteral("Disconnessione")) + u':';
    case ChatLine::Kind::ServerMessage:
        return bold(line.sender) + QStringLiteral(" > ") + bold(QStringLiteral("Errore")) + QStringLiteral(": ");
    case ChatLine::Kind::TransferNotice:
        return bold(QStringLiteral("Invio file")) + QStringLiteral(": ");
    case ChatLine::Kind::TransferEvent:
        return bold(QStringLiteral("Invio file:")) + u' ';
    case ChatLine::Kind::OwnLine:
        // Unlike the other kinds, this ends in " >" with no trailing space.
        return bold(line.sender) + QStringLiteral(" >");
    case ChatLine::Kind::Undelivered:
        // The whole sentence is the prefix, and it names the recipient rather than the sender.
        return bold(QStringLiteral("Impossibile")) + QStringLiteral(" recapitare il messaggio per ") + line.recipient
               + u'.';
    case ChatLine::Kind::DeliveryNotice:
        return bold(QStringLiteral("Recapito")) + QStringLiteral(": ");
    // These kinds fall through to an empty prefix. Notes never reach prefix from storeLines.
    case ChatLine::Kind::ScrollbackNote:
    case ChatLine::Kind::ChatRequest:
    case ChatLine::Kind::FileOffer:
        break;
    }
    return {};
}

QStringList storeLines(const ChatLine &line)
{
    // The note's body is read as UTF-8 and becomes one line, with no prefix and no " <br>".
    if (line.kind == ChatLine::Kind::ScrollbackNote)
        return {separator(QString::fromUtf8(line.body))};
    // For Connection, Disconnection and TransferNotice, a body such as a,b is quoted into one
    // item, so it stays one store line instead of splitting into two.
    return Conversation::messageLines(prefix(line), quotesBody(line.kind) ? CommaText::quoted(line.body) : line.body);
}

QString separator(const QString &text)
{
    // Unlike prefix, the text is escaped here, so any markup in a note shows literally.
    return QStringLiteral("<center>") + text.toHtmlEscaped() + QStringLiteral("</center>");
}

} // namespace ChatLineHtml
