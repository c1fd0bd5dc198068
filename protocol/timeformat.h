#pragma once

#include <QString>
#include <QTime>

// Date and time texts in the system locale's formats, as both programs show them.
namespace TimeFormat {

// The locale's long time format reduced to hours, minutes and seconds: its
// time-zone part is dropped.
QString longTimeFormat();

// `time` in longTimeFormat().
QString longTime(const QTime &time);

} // namespace TimeFormat
