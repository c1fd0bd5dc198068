// The extensions a client asks for at registration and the server grants
// (protocol/extensions.h), and the fields of the scrollback and of protected
// names as the client reads and writes them. A field that is not what the protocol says reads as
// nothing, and the packet is then taken as if it had no extension at all.
import { writeCommaText } from './commatext';

export const Extension = {
  Capacita: 'Capacita',
  Cronologia: 'Cronologia',
  Accesso: 'Accesso',
  Proteggi: 'Proteggi',
  Recapito: 'Recapito',
  Stato: 'Stato',
  // The capability words of the scrollback, of protected names and of presence.
  Scrollback: 'cronologia',
  ProtectedNames: 'nomi',
  Presence: 'stato',
} as const;

const After = 'dopo';
const Latest = 'ultime';
const End = 'fine';
const Missed = 'mancanti';
const Replayed = 'storico';
const Done = 'fatto';
const Refused = 'rifiutato';
const Waiting = 'attesa';
const Undelivered = 'perso';

// A public line's place in the scrollback, from a Chat packet's Extra fields.
export interface NumberedLine {
  id: number;
  // When the server received it, in milliseconds since the epoch.
  timeMs: number;
  // A line of an answer, said before it was asked for; otherwise a live one.
  replayed: boolean;
}

// The end of an answer, from a Cronologia packet's Extra fields.
export interface ReplayEnd {
  // The newest line the server holds; 0: none.
  newestId: number;
  // Lines after the id asked for had been dropped already.
  missed: boolean;
}

// A decimal number without sign or separators, as ids and times travel,
// small enough to stay exact in a number.
function decimal(field: string | undefined): number | null {
  return field !== undefined && /^\d{1,15}$/.test(field) ? Number(field) : null;
}

// The words of a Capacita's Extra field 0.
export function grantedWords(field: string | undefined): string[] {
  return (field ?? '').split(',').map((word) => word.trim()).filter((word) => word !== '');
}

export function numberedLine(extras: readonly string[]): NumberedLine | null {
  const [idField, timeField, mark] = extras;
  const id = decimal(idField);
  const timeMs = decimal(timeField);
  if (!id || timeMs === null) return null;
  return { id, timeMs, replayed: mark === Replayed };
}

export function replayEnd(extras: readonly string[]): ReplayEnd | null {
  const [word, newestField, mark] = extras;
  const newestId = decimal(newestField);
  if (word !== End || newestId === null) return null;
  return { newestId, missed: mark === Missed };
}

// The Extra fields of a request for the lines after `id`, or for the latest `count`.
export function afterRequest(id: number): string[] {
  return [After, String(id)];
}

export function latestRequest(count: number): string[] {
  return [Latest, String(count)];
}

// The Extra fields of a Messaggio that waited for this user: when it was
// sent, in milliseconds since the epoch; null for a live one.
export function waitedSince(extras: readonly string[]): number | null {
  const [timeField, mark] = extras;
  return mark === Waiting ? decimal(timeField) : null;
}

// A Recapito: whether a private message to a user not connected waits for
// them or was lost.
export interface DeliveryNotice {
  recipient: string;
  waits: boolean;
}

export function deliveryNotice(extras: readonly string[]): DeliveryNotice | null {
  const [recipient, word] = extras;
  if (!recipient || (word !== Waiting && word !== Undelivered)) return null;
  return { recipient, waits: word === Waiting };
}

// Whether the server did what a Proteggi asked; null for another word.
export function protectionDone(extras: readonly string[]): boolean | null {
  const [word] = extras;
  return word === Done ? true : word === Refused ? false : null;
}

// The body of a Proteggi: the old password (empty for a name not protected
// yet) and the new one (empty to take the protection away).
export function protectionRequest(oldPassword: string, newPassword: string): string {
  return writeCommaText([oldPassword, newPassword]);
}
