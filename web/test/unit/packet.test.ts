import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import { decodePacket, encodePacket, headerLength, MaxHeaderLength, type Packet, type Variant } from '../../src/protocol/packet';
import { table, type Row } from './cases';

interface FieldsRow extends Row {
  fields: [string, string, string, string];
  extras?: string[];
}

const utf8 = new TextEncoder();
const text = new TextDecoder();

function packetOf(row: FieldsRow, sender = row.fields[1]): Packet {
  const [command, , recipient, body] = row.fields;
  return { command, sender, recipient, body, extras: row.extras ?? [] };
}

describe('encode', () => {
  for (const row of table<FieldsRow & { username?: string; header: string; line: string }>('packet-cases.json', 'encode')) {
    test(row.name, () => {
      // A case with a user name is written as a client writes it: as its sender.
      const packet = packetOf(row, row.username);
      assert.equal(headerLength(packet.command, packet.sender, packet.recipient, packet.extras), utf8.encode(row.header).length);
      const line = encodePacket(packet);
      assert.ok(line);
      assert.equal(text.decode(line), row.line);
    });
  }
});

describe('encode refuses a long header', () => {
  for (const row of table<FieldsRow>('packet-cases.json', 'encodeRefused')) {
    test(row.name, () => {
      const packet = packetOf(row);
      assert.ok(headerLength(packet.command, packet.sender, packet.recipient, packet.extras) > MaxHeaderLength);
      assert.equal(encodePacket(packet), null);
    });
  }
});

describe('decode', () => {
  for (const row of table<Row & { line: string; record: string[] }>('packet-cases.json', 'decode')) {
    test(row.name, () => {
      const decoded = decodePacket(utf8.encode(row.line), 'server');
      assert.equal(typeof decoded, 'object');
      // The record's positions: command, sender, recipient, body, header,
      // line, then the extra fields. This decoder keeps neither the header
      // text nor the line, which the fields and the body cover.
      const [command, sender, recipient, body, , , ...extras] = row.record;
      assert.deepEqual(decoded, { command, sender, recipient, body, extras });
    });
  }
});

describe('decode errors', () => {
  for (const row of table<Row & { line: string; variant: Variant; result: string }>('packet-cases.json', 'decodeErrors')) {
    test(row.name, () => {
      assert.equal(decodePacket(utf8.encode(row.line), row.variant), row.result);
    });
  }
});

describe('round trip', () => {
  for (const row of table<FieldsRow>('packet-cases.json', 'roundTrip')) {
    test(row.name, () => {
      const sent = packetOf(row);
      const line = encodePacket(sent);
      assert.ok(line);
      assert.deepEqual(decodePacket(line, 'client'), sent);
    });
  }
});
