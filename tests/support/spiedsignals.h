#pragma once

#include <QSignalSpy>
#include <QStringList>

// Each emission a spy caught, its arguments as text joined by "|": a log
// signal's lines, say, to compare in one go.
QStringList joinedEmissions(const QSignalSpy &spy);
