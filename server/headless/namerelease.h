#pragma once

#include "serversettings.h"

#include <QByteArray>
#include <QString>

// The operator's --release-name: takes the protection of a name away, with
// the messages waiting for it, in the store the settings name (the data
// folder of a server on its own, or the Redis of a shared chat), while the
// server runs or not. Returns what happened, for the terminal; false when
// nothing was released.
bool releaseName(const ServerSettings &settings, const QByteArray &name, QString *report);
