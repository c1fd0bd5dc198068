import { encodePacket, MaxHeaderLength } from '../protocol/packet';

// A reader on the other side takes lines of at most 1 MiB, CR LF included.
const MaxLineLength = 1024 * 1024;

export type Outgoing = { line: Uint8Array } | { error: string };

function holdsLineBreak(field: string): boolean {
  return field.includes('\n') || field.includes('\r');
}

// The packet line the user sends, or why it cannot go, in the desktop
// client's words: nothing is sent that a peer could not read back whole.
export function outgoingLine(command: string, sender: string, recipient: string, body: string, extras: readonly string[] = []): Outgoing {
  if ([command, recipient, body].some(holdsLineBreak)) return { error: 'Il messaggio contiene un ritorno a capo non ammesso.' };
  const line = encodePacket({ command, sender, recipient, body, extras });
  if (!line) return { error: `L'intestazione del messaggio supera i ${MaxHeaderLength} caratteri.` };
  if (line.length + 2 > MaxLineLength) return { error: 'Messaggio troppo lungo.' };
  return { line };
}
