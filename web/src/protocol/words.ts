// The command words of the packet header, the names with a meaning of their
// own, and the fixed sentences the desktop client and the server use.
// Command words compare without regard to letter case; names exactly.

export const Command = {
  Messaggio: 'Messaggio',
  Chat: 'Chat',
  Connessione: 'Connessione',
  ClientsListRefresh: 'ClientsListRefresh',
  Disconnessione: 'Disconnessione',
  FileRequest: 'FileRequest',
  PrivateChatRequest: 'PrivateChatRequest',
  Errore: 'Errore',
} as const;

export const Everyone = 'All';
export const ServerName = 'Server';

export const ConnectionRequestBody = 'Richiesta di connessione.';
export const RefreshRequestBody = 'Richiesta di aggiornamento utenti.';
export const DisconnectionRequestBody = 'Richiesta di disconnessione.';

export function isCommand(received: string, word: string): boolean {
  return received.toLowerCase() === word.toLowerCase();
}
