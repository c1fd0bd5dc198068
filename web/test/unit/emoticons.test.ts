import assert from 'node:assert/strict';
import { test } from 'node:test';

import { splitEmoticons } from '../../src/chat/emoticons';

// Each emoticon found shows as [picture]; the rest stays text.
function shown(text: string): string {
  return splitEmoticons(text)
    .map((piece) => (typeof piece === 'string' ? piece : `[${piece.picture}]`))
    .join('');
}

const cases: [name: string, text: string, expected: string][] = [
  ['plain text stays whole', 'ciao a tutti', 'ciao a tutti'],
  ['a code between words', 'ciao :) a tutti', 'ciao [icona9] a tutti'],
  ['letter case does not matter', ':OK :ok :Ok', '[icona2] [icona2] [icona2]'],
  ['accented letters fold too', ':CAFFÈ', '[caffè]'],
  [':bomba comes before :B', ':bomba :b', '[icona5] [icona10]'],
  [":'( before :(, one picture for both", ":'( :(", '[icona8] [icona8]'],
  ['codes side by side', ':):(', '[icona9][icona8]'],
  ['a code inside a word', 'x:Dy', 'x[icona11]y'],
];

for (const [name, text, expected] of cases) test(name, () => assert.equal(shown(text), expected));
