#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// The file port stream, written by the sender and read by the receiver:
//
//   "Invio File" CR LF
//   sender's user name CR LF
//   file name without folders CR LF
//   the file's bytes, unchanged, up to the end of the connection
namespace FileTransfer {

inline const QByteArray StreamMarker = QByteArrayLiteral("Invio File");

enum class Progress { Start, SendingFailed, ReceivingFailed, End };

// Both ends report the bytes moved at most this often.
constexpr int ProgressIntervalMs = 100;

// The body of a progress line: the event's text between double quotes.
QByteArray progressBody(Progress event, const QString &fileName, const QString &user);

// The last component of a path, whichever of "/" and "\" separates folders.
QString finalComponent(const QString &path);

// The name under which a received file may be written: the final component
// of the received name, or empty when that is empty, "." or "..", which must
// never be written.
QString safeReceivedName(const QString &receivedName);

// `name` cut to at most `maxBytes` bytes of UTF-8, keeping its extension
// when that fits, never splitting a character.
QString shortenedName(const QString &name, qsizetype maxBytes);

} // namespace FileTransfer

// The files this client has offered and not yet sent. The position of an entry
// is the transfer number that travels in the packets; an emptied entry is a
// free slot, and a new offer takes the lowest free one.
class PendingFileList
{
public:
    // Stores the path and returns its transfer number.
    int add(const QString &path);

    // The stored path, empty when the number names no offer.
    QString path(int number) const;

    // Frees the slot once the file's sending has been attempted.
    void release(int number);

    int size() const { return int(m_paths.size()); }

private:
    QStringList m_paths;
};
