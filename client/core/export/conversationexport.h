#pragma once

#include <QDateTime>
#include <QLocale>
#include <QString>

#include <functional>

// How the system writes dates and times: its short date format and its long
// time format without the time zone. Tests set them to fixed values.
struct DateTimeFormats
{
    QLocale locale;
    QString shortDate;
    QString longTime;

    static DateTimeFormats system();
};

using Clock = std::function<QDateTime()>;

// Saving a conversation to a file: the HTML page, the proposed file name and
// the choice of form by the file's extension.
namespace ConversationExport {

enum class Form { Html, PlainText, Empty };

// ".htm" and ".html" give the HTML page, ".txt" and ".rtf" the view's plain
// text, in any letter case; any other extension an empty file.
Form formFor(const QString &fileName);

// "Conversazione(" date "_" time ")", the date with "-" between its parts
// so that it can stand in a file name.
QString proposedFileName(const QDateTime &now, const DateTimeFormats &formats);

// The page around a converted conversation, which keeps only the markup the
// view renders (ExportSanitizer); its emoticons are the files of pictureFolder.
// The clock is read anew for each date and time the page shows, in the order
// they appear.
QString htmlPage(const QString &conversationHtml, const QString &pictureFolder, const Clock &clock,
                 const DateTimeFormats &formats);

} // namespace ConversationExport
