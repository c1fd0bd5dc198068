#pragma once

#include <QString>

// Copies a file over one TCP connection on 127.0.0.1, both ends in this
// thread's event loop as the client's are: the sender reads the file in
// chunks and writes them as the socket drains, the receiver writes what
// arrives straight into the target file. No header, no progress, no windows:
// what the loopback connection and the disks give by themselves.
struct PlainCopyResult
{
    bool ok = false;
    qint64 bytes = 0;
    qint64 elapsedNs = 0;
    QString error;
};

PlainCopyResult plainCopy(const QString &source, const QString &target);
