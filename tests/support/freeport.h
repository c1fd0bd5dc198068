#pragma once

#include <QtGlobal>

// A TCP port on 127.0.0.1 that nothing listens on right now, chosen by the
// system. With `neighbours` > 0 the ports below and above it (port - n ..
// port + n) are free as well, for code that derives ports from a base port.
// A port is handed out once per process, neighbours included: two calls in a
// row never give the same port, even when nothing has bound the first yet.
quint16 freeTcpPort(int neighbours = 0);
