// One line the user sees, as data: what a log shows, what the history keeps
// and what raises the user's attention. Nothing here is markup.

export type LineKind =
  | 'chat' // a public line, the user's own included (the server echoes it)
  | 'private' // a "Messaggio", received or sent
  | 'connection' // the server's greeting
  | 'disconnection' // the server's farewell
  | 'error' // an "Errore" from the server
  | 'request' // a file offer or private chat invitation, which the browser cannot take up
  | 'undelivered' // a line of the user that could not be sent
  | 'waiting' // the server's notice that a private message waits for its recipient
  | 'lost' // the server's notice that a private message was not delivered
  | 'presence'; // the server's notice that a private message's recipient is away or busy

export interface ChatLine {
  // Empty for the public chat, otherwise the other user's name.
  conversation: string;
  kind: LineKind;
  sender: string;
  recipient: string;
  // Comma text: each item is one line of the message, in markup.
  body: string;
  // Milliseconds since the epoch; a public line numbered by the server has
  // the time the server received it.
  time: number;
  outgoing: boolean;
  // A private message that waited on the server for the user to come back;
  // its time is when it was sent.
  waited?: boolean;
  // A public line's id in the server's scrollback, when the server numbers them.
  serverId?: number;
}

export const PublicChat = '';
