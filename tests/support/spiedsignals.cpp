/*
 * Each emission becomes one line of its arguments' toString() joined by "|": (3, "a") gives "3|a".
 */
#include "spiedsignals.h"

QStringList joinedEmissions(const QSignalSpy &spy)
{
    QStringList lines;
    for (const QList<QVariant> &arguments : spy) {
        QStringList fields;
        for (const QVariant &argument : arguments)
            fields.append(argument.toString());
        lines.append(fields.join(QLatin1Char('|')));
    }
    return lines;
}
