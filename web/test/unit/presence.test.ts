import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import { outgoingLine } from '../../src/net/outgoing';
import type { Clock } from '../../src/presence/idlewatch';
import { IdleWatch } from '../../src/presence/idlewatch';
import { OwnPresence } from '../../src/presence/ownpresence';
import {
  awayReply,
  boundedStatusText,
  type Presence,
  type PresenceState,
  stateChange,
  stateList,
  stateRequest,
} from '../../src/protocol/presence';

const text = new TextDecoder();
const MinuteMs = 60_000;

describe('the list of states after the grant', () => {
  const cases: [name: string, body: string, states: [string, Presence][]][] = [
    [
      'the protocol example',
      '"anna","assente","In riunione","carla","occupato",""',
      [
        ['anna', { state: 'assente', text: 'In riunione' }],
        ['carla', { state: 'occupato', text: '' }],
      ],
    ],
    ['an unknown state is skipped, the triples after it still read', 'anna,altro,x,carla,occupato,""', [['carla', { state: 'occupato', text: '' }]]],
    ['an available user needs no entry', 'anna,disponibile,""', []],
    ['a name missing is skipped', '"",assente,x', []],
    ['a last triple without its text', 'anna,assente', [['anna', { state: 'assente', text: '' }]]],
    ['a lone name', 'anna', []],
    ['markup stays text', 'anna,assente,"<img src=x onerror=alert(1)>"', [['anna', { state: 'assente', text: '<img src=x onerror=alert(1)>' }]]],
    ['a text beyond the bound is cut', `anna,assente,"${'x'.repeat(70)}"`, [['anna', { state: 'assente', text: 'x'.repeat(60) }]]],
  ];
  for (const [name, body, states] of cases) test(name, () => assert.deepEqual([...stateList(body)], states));
});

describe("a user's change", () => {
  const cases: [name: string, extras: string[], body: string, presence: Presence | null][] = [
    ['away with a text, raw', ['assente'], 'In riunione, "fino" alle 11', { state: 'assente', text: 'In riunione, "fino" alle 11' }],
    ['available again', ['disponibile'], '', { state: 'disponibile', text: '' }],
    ['busy keeps no text', ['occupato'], 'ignorato', { state: 'occupato', text: '' }],
    ['the list is no change', ['elenco'], 'anna,assente,x', null],
    ['an unknown word', ['altro'], '', null],
    ['no word', [], '', null],
  ];
  for (const [name, extras, body, presence] of cases) test(name, () => assert.deepEqual(stateChange(extras, body), presence));
});

describe('the away reply', () => {
  const cases: [name: string, extras: string[], reply: ReturnType<typeof awayReply>][] = [
    ['away', ['anna', 'assente'], { recipient: 'anna', state: 'assente' }],
    ['busy', ['carla', 'occupato'], { recipient: 'carla', state: 'occupato' }],
    ['available is no reply', ['anna', 'disponibile'], null],
    ['a waiting message is not this notice', ['anna', 'attesa'], null],
    ['no recipient', ['', 'assente'], null],
  ];
  for (const [name, extras, reply] of cases) test(name, () => assert.deepEqual(awayReply(extras), reply));
});

// The server counts characters, not the UTF-16 units a string is made of.
describe('the text bound', () => {
  const cases: [name: string, written: string, kept: string][] = [
    ['60 letters stay', 'a'.repeat(60), 'a'.repeat(60)],
    ['the 61st goes', 'a'.repeat(61), 'a'.repeat(60)],
    ['60 letters beyond the first plane stay whole', '😀'.repeat(60), '😀'.repeat(60)],
    ['none is cut in half', `${'a'.repeat(59)}😀😀`, `${'a'.repeat(59)}😀`],
  ];
  for (const [name, written, kept] of cases) test(name, () => assert.equal(boundedStatusText(written), kept));
});

describe("the user's state as it goes on the wire", () => {
  const cases: [name: string, presence: Presence, line: string][] = [
    ['away with a text', { state: 'assente', text: 'In riunione, "fino" alle 11' }, '29{%Stato|anna|Server|assente%}In riunione, "fino" alle 11'],
    ['away without one', { state: 'assente', text: '' }, '29{%Stato|anna|Server|assente%}'],
    ['busy', { state: 'occupato', text: '' }, '30{%Stato|anna|Server|occupato%}'],
    ['available', { state: 'disponibile', text: '' }, '33{%Stato|anna|Server|disponibile%}'],
  ];
  for (const [name, presence, line] of cases) {
    test(name, () => {
      const { extras, body } = stateRequest(presence);
      const outgoing = outgoingLine('Stato', 'anna', 'Server', body, extras);
      assert.ok('line' in outgoing);
      assert.equal(text.decode(outgoing.line), line);
    });
  }
});

// Time that moves only when a test says, firing the timers that fall due on the way.
class TestClock implements Clock {
  private time = 0;
  private nextTimer = 1;
  private readonly timers = new Map<number, { at: number; callback: () => void }>();

  now(): number {
    return this.time;
  }

  setTimeout(callback: () => void, ms: number): number {
    this.timers.set(this.nextTimer, { at: this.time + ms, callback });
    return this.nextTimer++;
  }

  clearTimeout(timer: number): void {
    this.timers.delete(timer);
  }

  advance(ms: number): void {
    const end = this.time + ms;
    for (;;) {
      const due = [...this.timers].filter(([, timer]) => timer.at <= end).sort(([, a], [, b]) => a.at - b.at)[0];
      if (!due) break;
      this.timers.delete(due[0]);
      this.time = due[1].at;
      due[1].callback();
    }
    this.time = end;
  }
}

// Steps: time passing, the user's input, a new limit in minutes.
type IdleStep = ['wait', number] | ['input'] | ['limit', number];

describe('idle after the minutes without input, active at the first input', () => {
  // The changes told, each as "idle@minute" or "active@minute".
  const cases: [name: string, steps: IdleStep[], changes: string[]][] = [
    ['idle once the limit has passed, not a moment before', [['limit', 10], ['wait', 10 * MinuteMs - 1], ['wait', 1]], ['idle@10']],
    ['input meanwhile counts from then', [['limit', 10], ['wait', 5 * MinuteMs], ['input'], ['wait', 9 * MinuteMs], ['wait', MinuteMs]], ['idle@15']],
    ['the first input makes it active, and the next idle time counts again', [['limit', 10], ['wait', 12 * MinuteMs], ['input'], ['input'], ['wait', 10 * MinuteMs]], ['idle@10', 'active@12', 'idle@22']],
    ['0 minutes: never idle', [['limit', 0], ['wait', 600 * MinuteMs], ['input'], ['wait', 600 * MinuteMs]], []],
    ['a lower limit counts from the last input', [['limit', 10], ['wait', 4 * MinuteMs], ['limit', 3]], ['idle@4']],
    ['a higher limit waits longer', [['limit', 10], ['wait', 9 * MinuteMs], ['limit', 20], ['wait', 10 * MinuteMs], ['wait', MinuteMs]], ['idle@20']],
    ['turned off while idle: active again', [['limit', 10], ['wait', 10 * MinuteMs], ['limit', 0]], ['idle@10', 'active@10']],
  ];
  for (const [name, steps, changes] of cases) {
    test(name, () => {
      const clock = new TestClock();
      const told: string[] = [];
      const watch = new IdleWatch(clock, (idle) => told.push(`${idle ? 'idle' : 'active'}@${clock.now() / MinuteMs}`));
      for (const step of steps) {
        if (step[0] === 'wait') clock.advance(step[1]);
        else if (step[0] === 'input') watch.input();
        else watch.setLimit(step[1]);
      }
      assert.deepEqual(told, changes);
    });
  }
});

// Steps: a state chosen by hand with its text, the page idle or active.
type OwnStep = ['choose', PresenceState, string] | ['idle', boolean];

describe("the user's own state, by hand and automatic", () => {
  // The states said, each as "state:text", and whether the last is automatic.
  const cases: [name: string, steps: OwnStep[], said: string[], automatic: boolean][] = [
    ['idle while available: away with no text, back at the first input', [['idle', true], ['idle', false]], ['assente:', 'disponibile:'], false],
    ['the away text written before is kept', [['choose', 'assente', 'In riunione'], ['choose', 'disponibile', 'In riunione'], ['idle', true]], ['assente:In riunione', 'disponibile:', 'assente:In riunione'], true],
    ['away by hand stays away when active again', [['choose', 'assente', 'Pranzo'], ['idle', true], ['idle', false]], ['assente:Pranzo'], false],
    ['busy is never changed automatically', [['choose', 'occupato', 'x'], ['idle', true], ['idle', false]], ['occupato:'], false],
    ['a state chosen while idle holds', [['idle', true], ['choose', 'occupato', ''], ['idle', false]], ['assente:', 'occupato:'], false],
    ['choosing the same state again says nothing', [['choose', 'occupato', ''], ['choose', 'occupato', 'altro']], ['occupato:'], false],
    ['a new away text is said', [['choose', 'assente', 'Pranzo'], ['choose', 'assente', 'Riunione']], ['assente:Pranzo', 'assente:Riunione'], false],
  ];
  for (const [name, steps, said, automatic] of cases) {
    test(name, () => {
      const told: string[] = [];
      const own = new OwnPresence({ state: 'disponibile', text: '' }, ({ state, text }) => told.push(`${state}:${text}`));
      for (const step of steps) {
        if (step[0] === 'choose') own.choose({ state: step[1], text: step[2] });
        else own.setIdle(step[1]);
      }
      assert.deepEqual(told, said);
      assert.equal(own.automatic, automatic);
    });
  }
});
