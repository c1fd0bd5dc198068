#pragma once

#include <QByteArray>
#include <QList>

#include "packet.h"

// The line the server writes for this packet, without its CR LF. The packet
// must fit in a header; a test that builds one that does not is stopped.
QByteArray packetLine(const QByteArray &command, const QByteArray &sender, const QByteArray &recipient,
                      const QByteArray &body, const QList<QByteArray> &extras = {});

// A line from the server as the client reads it; a test's line that does not
// decode stops the test.
QList<QByteArray> receivedByClient(const QByteArray &line);

// The line a client sends to register under `name`.
QByteArray connectRequest(const QByteArray &name);

// The fields of a received line, as the server decodes them.
PacketRecord decoded(const QByteArray &line);
