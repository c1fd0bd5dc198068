#pragma once

#include <QByteArrayList>

// The EVAL command that runs the Lua `script` on `keys` and `args`.
//
// Always the source, never EVALSHA: the script then cannot fail on a Redis
// that restarted and forgot it, and never has to be sent again out of the
// order of the commands around it. Redis keeps the compiled script anyway.
QByteArrayList evalCommand(const QByteArray &script, const QByteArrayList &keys, const QByteArrayList &args = {});
