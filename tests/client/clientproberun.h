#pragma once

#include <QStringList>

class NetworkNamespaces;

// Runs the program clientprobe (the client's search or connection check)
// with `arguments` in the network namespace `name` of `net`, and returns the
// lines it printed once it has ended; a single line saying so when it failed.
QStringList runClientProbe(NetworkNamespaces &net, const QString &name, const QStringList &arguments);
