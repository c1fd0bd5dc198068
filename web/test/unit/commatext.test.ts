import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import { readCommaText, writeCommaText } from '../../src/protocol/commatext';
import { table, type Row } from './cases';

interface ItemsRow extends Row {
  items: string[];
  text: string;
}

describe('write', () => {
  for (const row of table<ItemsRow>('commatext-cases.json', 'write')) {
    test(row.name, () => assert.equal(writeCommaText(row.items), row.text));
  }
});

describe('read', () => {
  for (const row of table<ItemsRow>('commatext-cases.json', 'read')) {
    test(row.name, () => assert.deepEqual(readCommaText(row.text), row.items));
  }
});

describe('round trip', () => {
  for (const row of table<ItemsRow>('commatext-cases.json', 'roundTrip')) {
    test(row.name, () => assert.deepEqual(readCommaText(writeCommaText(row.items)), row.items));
  }
});
