import assert from 'node:assert/strict';
import { test } from 'node:test';

import { namesUser } from '../../src/chat/mention';

const cases: [name: string, text: string, user: string, names: boolean][] = [
  ['the name alone', 'anna', 'anna', true],
  ['in a sentence, any letter case', 'ciao Anna, come va?', 'anna', true],
  ['inside another word it does not count', 'giovanna è qui', 'anna', false],
  ['with a digit after it does not count', 'anna2 è qui', 'anna', false],
  ['a later whole occurrence counts', 'giovanna e anna', 'anna', true],
  ['names with signs are taken literally', 'ciao a.b', 'a.b', true],
  ['a sign is not a wildcard', 'ciao axb', 'a.b', false],
];

for (const [name, text, user, names] of cases) test(name, () => assert.equal(namesUser(text, user), names));
