import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import { outgoingLine } from '../../src/net/outgoing';
import { readCommaText } from '../../src/protocol/commatext';
import {
  afterRequest,
  deliveryNotice,
  grantedWords,
  latestRequest,
  numberedLine,
  protectionDone,
  protectionRequest,
  replayEnd,
  waitedSince,
} from '../../src/protocol/extensions';

const text = new TextDecoder();

describe('the words a Capacita grants', () => {
  const cases: [name: string, field: string | undefined, words: string[]][] = [
    ['one word', 'cronologia', ['cronologia']],
    ['several, spaces trimmed', ' cronologia , altro', ['cronologia', 'altro']],
    ['scrollback and protected names', 'cronologia,nomi', ['cronologia', 'nomi']],
    ['none', '', []],
    ['no field', undefined, []],
  ];
  for (const [name, field, words] of cases) test(name, () => assert.deepEqual(grantedWords(field), words));
});

describe("a Chat packet's place in the scrollback", () => {
  const cases: [name: string, extras: string[], numbered: ReturnType<typeof numberedLine>][] = [
    ['a live line', ['1042', '1797490000123'], { id: 1042, timeMs: 1797490000123, replayed: false }],
    ['a replayed line', ['1040', '1797490000001', 'storico'], { id: 1040, timeMs: 1797490000001, replayed: true }],
    ['an unknown mark is a live line', ['7', '1', 'altro'], { id: 7, timeMs: 1, replayed: false }],
    ['no fields: an old server', [], null],
    ['no time', ['1042'], null],
    ['id 0 names no line', ['0', '1797490000123'], null],
    ['a sign', ['-3', '1797490000123'], null],
    ['a separator', ['1 042', '1797490000123'], null],
    ['too many digits to stay exact', ['1234567890123456', '1'], null],
  ];
  for (const [name, extras, numbered] of cases) test(name, () => assert.deepEqual(numberedLine(extras), numbered));
});

describe("the end of the scrollback's answer", () => {
  const cases: [name: string, extras: string[], end: ReturnType<typeof replayEnd>][] = [
    ['newest id', ['fine', '1042'], { newestId: 1042, missed: false }],
    ['none held', ['fine', '0'], { newestId: 0, missed: false }],
    ['lines dropped', ['fine', '1042', 'mancanti'], { newestId: 1042, missed: true }],
    ['another word', ['dopo', '1042'], null],
    ['no id', ['fine'], null],
  ];
  for (const [name, extras, end] of cases) test(name, () => assert.deepEqual(replayEnd(extras), end));
});

describe('the requests as they go on the wire', () => {
  const cases: [name: string, extras: string[], line: string][] = [
    ['the lines after an id', afterRequest(1037), '36{%Cronologia|anna|Server|dopo|1037%}'],
    ['the latest ones', latestRequest(50), '36{%Cronologia|anna|Server|ultime|50%}'],
  ];
  for (const [name, extras, line] of cases) {
    test(name, () => {
      const outgoing = outgoingLine('Cronologia', 'anna', 'Server', '', extras);
      assert.ok('line' in outgoing);
      assert.equal(text.decode(outgoing.line), line);
    });
  }
});

describe('a private message that waited', () => {
  const cases: [name: string, extras: string[], sentAt: number | null][] = [
    ['its time', ['1797490000123', 'attesa'], 1797490000123],
    ['a live one', [], null],
    ['a time without the word', ['1797490000123'], null],
    ['another word', ['1797490000123', 'perso'], null],
    ['a time that is no number', ['ieri', 'attesa'], null],
  ];
  for (const [name, extras, sentAt] of cases) test(name, () => assert.equal(waitedSince(extras), sentAt));
});

describe('a Recapito notice', () => {
  const cases: [name: string, extras: string[], notice: ReturnType<typeof deliveryNotice>][] = [
    ['it waits', ['anna', 'attesa'], { recipient: 'anna', waits: true }],
    ['it was lost', ['anna', 'perso'], { recipient: 'anna', waits: false }],
    ['no recipient', ['', 'attesa'], null],
    ['another word', ['anna', 'fatto'], null],
    ['no fields', [], null],
  ];
  for (const [name, extras, notice] of cases) test(name, () => assert.deepEqual(deliveryNotice(extras), notice));
});

describe('the answer to a Proteggi', () => {
  const cases: [name: string, extras: string[], done: boolean | null][] = [
    ['done', ['fatto'], true],
    ['refused', ['rifiutato'], false],
    ['another word', ['attesa'], null],
    ['no word', [], null],
  ];
  for (const [name, extras, done] of cases) test(name, () => assert.equal(protectionDone(extras), done));
});

// The server reads the two passwords back as comma text: each must come out
// as it was written, whatever it holds.
describe('a Proteggi carries both passwords', () => {
  const cases: [name: string, oldPassword: string, newPassword: string][] = [
    ['a name protected now', '', 'nuova password'],
    ['protection taken away', 'vecchia', ''],
    ['quotes, commas and spaces', ' a"b,c ', '"",'],
    ['a tab and letters beyond ASCII', 'tab\tqui', 'caffè€'],
  ];
  for (const [name, oldPassword, newPassword] of cases) {
    test(name, () => assert.deepEqual(readCommaText(protectionRequest(oldPassword, newPassword)), [oldPassword, newPassword]));
  }

  test('as it goes on the wire', () => {
    const outgoing = outgoingLine('Proteggi', 'anna', 'Server', protectionRequest('', 'nuova password'));
    assert.ok('line' in outgoing);
    assert.equal(text.decode(outgoing.line), '24{%Proteggi|anna|Server%},"nuova password"');
  });
});
