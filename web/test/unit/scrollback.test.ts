import assert from 'node:assert/strict';
import { test } from 'node:test';

import { type NumberedChatLine, Scrollback } from '../../src/net/scrollback';

// What happens to the scrollback, in order: a reset for a session whose
// history holds an id, the grant, a live or replayed line by its id, the
// answer's end with the server's newest id and whether lines were dropped.
type Step = ['reset', number] | ['grant'] | ['live' | 'replayed', number] | ['end', number, 'mancanti'?];

function numbered(serverId: number): NumberedChatLine {
  return { conversation: '', kind: 'chat', sender: 'carla', recipient: 'anna', body: `riga${serverId}`, time: serverId, outgoing: false, serverId };
}

// What the scrollback sent and handed on, one word each.
function run(steps: Step[]): string[] {
  const said: string[] = [];
  const scrollback = new Scrollback((extras) => said.push(`ask ${extras.join(' ')}`), {
    line: (line) => said.push(`line ${line.body}`),
    replayed: (lines, missed) => said.push(`replayed ${lines.map((line) => line.body).join(',') || '-'}${missed ? ' mancanti' : ''}`),
    startedOver: () => said.push('startedOver'),
  });
  for (const step of steps) {
    if (step[0] === 'reset') scrollback.reset(step[1]);
    else if (step[0] === 'grant') scrollback.granted();
    else if (step[0] === 'end') scrollback.ended({ newestId: step[1], missed: step[2] === 'mancanti' });
    else scrollback.take(numbered(step[1]), step[0] === 'replayed');
  }
  return said;
}

const cases: [name: string, steps: Step[], said: string[]][] = [
  ['holding no id, the grant asks for the latest lines', [['grant']], ['ask ultime 50']],
  ['holding an id, the grant asks for the lines after it', [['reset', 7], ['grant']], ['ask dopo 7']],
  [
    'the answer is handed on at its end, then the live lines',
    [['reset', 7], ['grant'], ['replayed', 8], ['replayed', 9], ['end', 9], ['live', 10]],
    ['ask dopo 7', 'replayed riga8,riga9', 'line riga10'],
  ],
  ['an answer after dropped lines says so', [['reset', 2], ['grant'], ['replayed', 5], ['end', 5, 'mancanti']], ['ask dopo 2', 'replayed riga5 mancanti']],
  [
    'a line held already is not handed on again',
    [['reset', 7], ['grant'], ['replayed', 7], ['replayed', 8], ['replayed', 8], ['end', 8], ['live', 8], ['live', 9], ['live', 9]],
    ['ask dopo 7', 'replayed riga8', 'line riga9'],
  ],
  ['replayed lines nobody asked for are dropped', [['replayed', 3], ['end', 3], ['live', 4]], ['line riga4']],
  [
    'a new grant drops an unfinished answer',
    [['reset', 7], ['grant'], ['replayed', 8], ['grant'], ['replayed', 8], ['end', 8]],
    ['ask dopo 7', 'ask dopo 7', 'replayed riga8'],
  ],
  [
    'ids held from the session before count after a reconnection',
    [['grant'], ['replayed', 4], ['end', 4], ['live', 5], ['grant'], ['end', 5]],
    ['ask ultime 50', 'replayed riga4', 'line riga5', 'ask dopo 5', 'replayed -'],
  ],
  ['another name starts from its own newest id', [['reset', 7], ['grant'], ['end', 7], ['reset', 3], ['grant']], ['ask dopo 7', 'replayed -', 'ask dopo 3']],
  [
    'a server numbering anew has its latest lines asked for again',
    [['reset', 70], ['grant'], ['end', 60], ['live', 61], ['replayed', 5], ['replayed', 11], ['replayed', 60], ['replayed', 61], ['end', 61]],
    ['ask dopo 70', 'replayed -', 'startedOver', 'ask dopo 10', 'line riga61', 'replayed riga11,riga60'],
  ],
  [
    'a server numbering anew with no lines yet is asked nothing',
    [['reset', 70], ['grant'], ['end', 0], ['live', 1]],
    ['ask dopo 70', 'replayed -', 'startedOver', 'line riga1'],
  ],
];

for (const [name, steps, said] of cases) test(name, () => assert.deepEqual(run(steps), said));
