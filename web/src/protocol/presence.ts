// Presence ("stato", protocol/extensions.h): the states of the users, as the
// client reads them from the Stato and Recapito packets and writes its own.
// A field that is not what the protocol says reads as nothing.
import { readCommaText } from './commatext';

export const Available = 'disponibile';
export const Away = 'assente';
export const Busy = 'occupato';
export type PresenceState = typeof Available | typeof Away | typeof Busy;

const StateList = 'elenco';
const States: readonly string[] = [Available, Away, Busy];
// The longest status text, in characters.
export const MaxStatusTextLength = 60;

export interface Presence {
  state: PresenceState;
  // Said with "assente" only; empty otherwise.
  text: string;
}

export const AvailablePresence: Presence = { state: Available, text: '' };

export function presenceState(word: string | undefined): PresenceState | null {
  return word !== undefined && States.includes(word) ? (word as PresenceState) : null;
}

// The text cut to the characters the server keeps, never inside a character.
export function boundedStatusText(text: string): string {
  const characters = [...text];
  return characters.length > MaxStatusTextLength ? characters.slice(0, MaxStatusTextLength).join('') : text;
}

// A state with its text as it goes on the wire and is shown: a text only when away.
export function presenceOf(state: PresenceState, text: string): Presence {
  return { state, text: state === Away ? boundedStatusText(text) : '' };
}

// The Extra fields and the Body (the text alone, raw) that say the user's state.
export function stateRequest(presence: Presence): { extras: string[]; body: string } {
  return { extras: [presence.state], body: presence.text };
}

// A change of one user, {%Stato|NAME|All|word%}TEXT.
export function stateChange(extras: readonly string[], body: string): Presence | null {
  const state = presenceState(extras[0]);
  return state ? presenceOf(state, body) : null;
}

// Whether a Stato is the list sent once after the grant.
export function isStateList(extras: readonly string[]): boolean {
  return extras[0] === StateList;
}

// One packet of the list after the grant: comma text of name, state and
// text triples. A triple with a name missing or a state unknown is skipped;
// everyone never listed is available.
export function stateList(body: string): Map<string, Presence> {
  const items = readCommaText(body);
  const states = new Map<string, Presence>();
  for (let at = 0; at + 1 < items.length; at += 3) {
    const [name, word, text = ''] = items.slice(at, at + 3);
    const state = presenceState(word);
    if (name && state && state !== Available) states.set(name, presenceOf(state, text));
  }
  return states;
}

// A Recapito telling the sender of a Messaggio that its recipient is away or busy.
export interface AwayReply {
  recipient: string;
  state: PresenceState;
}

export function awayReply(extras: readonly string[]): AwayReply | null {
  const [recipient, word] = extras;
  const state = presenceState(word);
  return recipient && (state === Away || state === Busy) ? { recipient, state } : null;
}
