import assert from 'node:assert/strict';
import { test } from 'node:test';

import { bodyOfEntry } from '../../src/chat/entry';

const cases: [name: string, typed: string, body: string][] = [
  ['one line with spaces is quoted', 'ciao a tutti', '"ciao a tutti"'],
  ['one item per line', 'prima\nseconda riga', 'prima,"seconda riga"'],
  ['a last empty line is left out', 'riga\n', 'riga'],
  ['empty lines inside stay', 'a\n\nb', 'a,,b'],
  ['carriage returns go', 'a\r\nb', 'a,b'],
  ['commas and quotes are kept', 'a, "b"', '"a, ""b"""'],
];

for (const [name, typed, body] of cases) test(name, () => assert.equal(bodyOfEntry(typed), body));
