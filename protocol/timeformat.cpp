/*
 * Takes the system locale's long time format, strips its time-zone part and formats times with the
 * result.
 */
#include "timeformat.h"

#include <QLocale>
#include <QRegularExpression>

namespace TimeFormat {

QString longTimeFormat()
{
    QString format = QLocale::system().timeFormat(QLocale::LongFormat);
    // Each run of 't' becomes one space together with the blanks around it, and trimmed() then
    // clears the ends.
    static const QRegularExpression timeZone(QStringLiteral("\\s*t+\\s*"));
    format.replace(timeZone, QStringLiteral(" "));
    return format.trimmed();
}

QString longTime(const QTime &time)
{
    return QLocale::system().toString(time, longTimeFormat());
}

} // namespace TimeFormat
