#pragma once

#include <QByteArray>

// The command words that travel in a packet's Command field, and the names
// with a meaning of their own. Command words compare without regard to letter
// case (see isCommand); names compare exactly.
namespace Command {
inline const QByteArray Messaggio = QByteArrayLiteral("Messaggio");
inline const QByteArray Chat = QByteArrayLiteral("Chat");
inline const QByteArray Connessione = QByteArrayLiteral("Connessione");
inline const QByteArray ClientsListRefresh = QByteArrayLiteral("ClientsListRefresh");
inline const QByteArray Disconnessione = QByteArrayLiteral("Disconnessione");
inline const QByteArray FileRequest = QByteArrayLiteral("FileRequest");
inline const QByteArray FileOpen = QByteArrayLiteral("FileOpen");
inline const QByteArray FileClose = QByteArrayLiteral("FileClose");
inline const QByteArray PrivateChatRequest = QByteArrayLiteral("PrivateChatRequest");
inline const QByteArray Errore = QByteArrayLiteral("Errore");
} // namespace Command

namespace SpecialName {
inline const QByteArray All = QByteArrayLiteral("All");
inline const QByteArray Server = QByteArrayLiteral("Server");
inline const QByteArray SYSOperator = QByteArrayLiteral("SYSOperator");
inline const QByteArray NordaltServer = QByteArrayLiteral("Nordalt Server");
} // namespace SpecialName

// True when a received command field names the given command word.
inline bool isCommand(const QByteArray &received, const QByteArray &word)
{
    return received.compare(word, Qt::CaseInsensitive) == 0;
}
