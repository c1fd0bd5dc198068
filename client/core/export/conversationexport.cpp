/*
 * Supplies the pieces for saving a conversation to a file. It reads the system's date and time
 * formats, picks the output form from the file's extension, and builds a file name from the
 * current date and time. htmlPage() wraps the sanitized conversation in a fixed Italian header and
 * footer, reading the clock through lambdas for each date and time it prints.
 */
#include "conversationexport.h"

#include <QFileInfo>

#include "exportsanitizer.h"
#include "timeformat.h"

DateTimeFormats DateTimeFormats::system()
{
    const QLocale locale = QLocale::system();
    return {locale, locale.dateFormat(QLocale::ShortFormat), TimeFormat::longTimeFormat()};
}

namespace ConversationExport {

Form formFor(const QString &fileName)
{
    // suffix() is the text after the last dot, lowercased: "Chat.HTML" gives Html, and a name with
    // no dot gives Empty.
    const QString suffix = QFileInfo(fileName).suffix().toLower();
    if (suffix == QLatin1String("htm") || suffix == QLatin1String("html"))
        return Form::Html;
    if (suffix == QLatin1String("txt") || suffix == QLatin1String("rtf"))
        return Form::PlainText;
    return Form::Empty;
}

QString proposedFileName(const QDateTime &now, const DateTimeFormats &formats)
{
    // Each run of characters between the date's fields becomes one "-";
    // quoted literal text in the format stays as it is.
    QString dateFormat;
    bool quoted = false;
    bool afterSeparator = false;
    // For "d. M. yyyy", the ". " run becomes one "-", giving "d-M-yyyy"; "dd/MM/yy" gives
    // "dd-MM-yy".
    for (const QChar c : formats.shortDate) {
        if (c == QLatin1Char('\''))
            quoted = !quoted;
        // A quote mark is never a separator; it is kept so that toString() still reads the quoted
        // part as literal text.
        const bool separator = !quoted && c != QLatin1Char('\'') && !c.isLetter();
        if (!separator)
            dateFormat += c;
        else if (!afterSeparator)
            dateFormat += QLatin1Char('-');
        afterSeparator = separator;
    }
    return QStringLiteral("Conversazione(") + formats.locale.toString(now.date(), dateFormat)
           + QLatin1Char('_') + formats.locale.toString(now.time(), formats.longTime) + QLatin1Char(')');
}

QString htmlPage(const QString &conversationHtml, const QString &pictureFolder, const Clock &clock,
                 const DateTimeFormats &formats)
{
    // Each call reads the clock again, four times in all: title date, title time, heading date,
    // heading time.
    const auto date = [&] { return formats.locale.toString(clock().date(), formats.shortDate); };
    const auto time = [&] { return formats.locale.toString(clock().time(), formats.longTime); };

    QString page = QStringLiteral("<html><head><Title>Conversazione del ");
    page += date();
    page += QStringLiteral(" - Ore ");
    page += time();
    page += QStringLiteral(".</title></head><body>");
    page += QStringLiteral("<font face=\"Verdana\" size=\"2\">");
    page += QStringLiteral("<h3>Conversazione del ");
    page += date();
    page += QStringLiteral("<br>Ore ");
    page += time();
    page += QStringLiteral(".</h3>");
    // Jumps to the anchor written after the conversation.
    page += QStringLiteral("<p><a href=\"#FINEPAGINA\">Vai alla fina della pagina</a></p>");
    // The picture folder decides which img sources the sanitizer keeps as emoticons.
    page += ExportSanitizer(pictureFolder).withAllowedMarkupOnly(conversationHtml);
    page += QStringLiteral("<a name=\"FINEPAGINA\"></a>");
    page += QStringLiteral("</font></body></html>");
    return page;
}

} // namespace ConversationExport
