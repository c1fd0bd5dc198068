/*
 * Writes seeded pseudo-random files one mebibyte at a time and computes the SHA-256 of a file's
 * contents by streaming it from the open QFile.
 */
#include "randomfile.h"

#include <QCryptographicHash>
#include <QFile>
#include <QRandomGenerator>

bool writeRandomFile(const QString &path, qint64 size, quint32 seed)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    QRandomGenerator generator(seed);
    QByteArray piece(1024 * 1024, Qt::Uninitialized);
    // Each piece is filled whole and only the last is cut: a 2.5 MiB file takes three pieces, the
    // last writing 0.5 MiB, and with one seed a shorter file is a prefix of a longer one.
    for (qint64 left = size; left > 0; left -= piece.size()) {
        generator.fillRange(reinterpret_cast<quint32 *>(piece.data()), piece.size() / 4);
        const qint64 length = qMin<qint64>(left, piece.size());
        if (file.write(piece.constData(), length) != length)
            return false;
    }
    return file.flush();
}

QByteArray fileHash(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(&file);
    return hash.result();
}
