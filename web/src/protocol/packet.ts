// The packet line, one per WebSocket message, as UTF-8 bytes:
//
//   line    := length header body
//   length  := two decimal digits            byte count of header
//   header  := "{%" command "|" sender "|" recipient *( "|" extra ) "%}"
//   body    := every byte up to the end of the line, never scanned
//
// Example: 21{%Chat|ufficio1|All%}"ciao a tutti"
//
// The decoder trusts the length: it takes the header and the body by
// position alone, the way the server and the desktop client do.

export interface Packet {
  command: string;
  sender: string;
  recipient: string;
  body: string;
  extras: readonly string[];
}

export type Variant = 'server' | 'client';
export type DecodeError = 'EmptyLine' | 'BadHeaderLength' | 'MissingFields';

// Two digits frame the header, so a header can hold at most 99 bytes.
export const MaxHeaderLength = 99;

const Separator = 0x7c; // '|'
const utf8 = new TextEncoder();
const text = new TextDecoder();

function byteLength(field: string): number {
  return utf8.encode(field).length;
}

// Length in bytes of the header that encodePacket writes for these fields.
export function headerLength(command: string, sender: string, recipient: string, extras: readonly string[] = []): number {
  let length = 2 + byteLength(command) + 1 + byteLength(sender) + 1 + byteLength(recipient) + 2;
  for (const extra of extras) length += 1 + byteLength(extra);
  return length;
}

// The packet line, or null when its header is too long to frame.
export function encodePacket(packet: Packet): Uint8Array | null {
  const { command, sender, recipient, body, extras } = packet;
  const length = headerLength(command, sender, recipient, extras);
  if (length > MaxHeaderLength) return null;
  const fields = [command, sender, recipient, ...extras].join('|');
  return utf8.encode(`${String(length).padStart(2, '0')}{%${fields}%}${body}`);
}

function isDigit(byte: number): boolean {
  return byte >= 0x30 && byte <= 0x39;
}

// Takes a line apart. The client variant refuses a header with fewer than
// three fields; the server variant leaves missing ones empty.
export function decodePacket(line: Uint8Array, variant: Variant): Packet | DecodeError {
  if (line.length === 0) return 'EmptyLine';
  // The header length is the line's first two characters, or its only one.
  const lengthBytes = line.subarray(0, 2);
  if (!lengthBytes.every(isDigit)) return 'BadHeaderLength';
  const length = Number(text.decode(lengthBytes));

  // The field text sits after the two digits and "{%"; the body after the header.
  const fieldBytes = length > 4 ? line.subarray(4, length) : new Uint8Array();
  const fields: string[] = [];
  let start = 0;
  for (let i = 0; i <= fieldBytes.length; ++i) {
    if (i === fieldBytes.length || fieldBytes[i] === Separator) {
      fields.push(text.decode(fieldBytes.subarray(start, i)));
      start = i + 1;
    }
  }
  if (variant === 'client' && fields.length < 3) return 'MissingFields';
  return {
    command: fields[0] ?? '',
    sender: fields[1] ?? '',
    recipient: fields[2] ?? '',
    body: text.decode(line.subarray(length + 2)),
    extras: fields.slice(3),
  };
}
