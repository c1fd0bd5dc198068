import assert from 'node:assert/strict';
import { test } from 'node:test';

import { NamePassword } from '../../src/net/namepassword';

// What happens to a session, in order: its start with the password written
// (maybe none), a registration, the server's request, the user writing the
// password asked for, a Proteggi with its new password and the answer, and
// "Disconnetti".
type Step =
  | ['start', string]
  | ['register']
  | ['asked']
  | ['written', string]
  | ['change', string]
  | ['answer', 'fatto' | 'rifiutato']
  | ['forget'];

// What the server's requests were answered with ("ask user" when the user
// is to write it), and whether the name was protected at the end.
function run(steps: Step[]): { answers: string[]; isProtected: boolean } {
  const password = new NamePassword();
  const answers: string[] = [];
  for (const step of steps) {
    if (step[0] === 'start') password.start(step[1]);
    else if (step[0] === 'register') password.registering();
    else if (step[0] === 'asked') answers.push(password.asked() ?? 'ask user');
    else if (step[0] === 'written') password.written(step[1]);
    else if (step[0] === 'change') password.changeRequested(step[1]);
    else if (step[0] === 'answer') password.changeAnswered(step[1] === 'fatto');
    else password.forget();
  }
  return { answers, isProtected: password.isProtected };
}

const cases: [name: string, steps: Step[], answers: string[], isProtected: boolean][] = [
  ['a name not protected is never asked', [['start', ''], ['register']], [], false],
  ['the password written at joining answers every request', [['start', 'segreta'], ['register'], ['asked'], ['register'], ['asked']], ['segreta', 'segreta'], true],
  ['without one, the user writes it and later requests take it', [['start', ''], ['register'], ['asked'], ['written', 'segreta'], ['register'], ['asked']], ['ask user', 'segreta'], true],
  ['a name protected in the chat answers with its new password', [['start', ''], ['register'], ['change', 'nuova'], ['answer', 'fatto'], ['register'], ['asked']], ['nuova'], true],
  ['a change the server refused keeps the old password', [['start', 'vecchia'], ['register'], ['asked'], ['change', 'nuova'], ['answer', 'rifiutato'], ['register'], ['asked']], ['vecchia', 'vecchia'], true],
  ['a change done leaves the name protected', [['start', 'vecchia'], ['register'], ['asked'], ['change', 'nuova'], ['answer', 'fatto']], ['vecchia'], true],
  ['protection taken away leaves no password to answer with', [['start', 'vecchia'], ['register'], ['asked'], ['change', ''], ['answer', 'fatto']], ['vecchia'], false],
  ['an answer of a link lost meanwhile changes nothing', [['start', 'vecchia'], ['register'], ['change', 'nuova'], ['register'], ['answer', 'fatto'], ['asked']], ['vecchia'], true],
  ['"Disconnetti" forgets the password', [['start', 'segreta'], ['register'], ['asked'], ['forget'], ['register'], ['asked']], ['segreta', 'ask user'], true],
];

for (const [name, steps, answers, isProtected] of cases) test(name, () => assert.deepEqual(run(steps), { answers, isProtected }));
