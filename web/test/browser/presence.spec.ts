// Presence: the user's state set in the header and kept across visits, the
// users' states in the list (the list after joining, each change, none for
// those who left), "assente" by itself on an idle page and back at the first
// input, the sender told that the recipient is away or busy, and "Occupato"
// keeping the page's alerts quiet; a TCP user sees nothing of it.
import type { Locator, Page } from '@playwright/test';

import { expect, join, test } from './fixtures';
import { conversationLog, conversationTab, lineWith, send, userButton, userItems } from './locators';
import { joinNotified, notificationsShown, putBehind } from './support/attention';
import { framesSent } from './support/frames';
import type { TramellaServer } from './support/server';

type State = 'disponibile' | 'assente' | 'occupato';
const MinuteMs = 60_000;

function stateControl(page: Page) {
  return page.getByLabel('Il tuo stato');
}

function awayText(page: Page) {
  return page.getByLabel('Messaggio di assenza');
}

// Chooses a state in the header and, when given, writes the away text.
async function chooseState(page: Page, label: string, text?: string): Promise<void> {
  await stateControl(page).selectOption({ label });
  if (text === undefined) return;
  await awayText(page).fill(text);
  await awayText(page).press('Enter');
}

// How `page` shows another user's state: the dot, and the words that
// describe the user's button (empty for someone available).
async function expectState(page: Page, name: string, state: State, words: string): Promise<void> {
  await expect(userButton(page, name).locator('.presence-dot')).toHaveAttribute('data-presence', state);
  await expect(userButton(page, name)).toHaveAccessibleDescription(words);
}

async function box(locator: Locator): Promise<{ x: number; y: number; width: number; height: number }> {
  const found = await locator.boundingBox();
  if (!found) throw new Error(`${locator.toString()} is not shown`);
  return found;
}

// A page whose time stands still from its load on, but where the test moves it.
async function pageWithClock(webPage: (server: TramellaServer) => Promise<Page>, server: TramellaServer): Promise<Page> {
  const page = await webPage(server);
  await page.clock.install();
  await page.reload();
  await page.clock.pauseAt(Date.now() + 1000);
  return page;
}

test('pages see the states of the users in the list and every change; a TCP user sees none of it', async ({ server, webUser, tcpUser }) => {
  const carla = await tcpUser('carla', server);
  const anna = await webUser('anna', server);
  await chooseState(anna, 'Assente', 'In riunione <b>fino</b> alle 11');
  await expect(userItems(anna).filter({ hasText: 'anna' })).toContainText('Assente: In riunione <b>fino</b> alle 11');

  // Joining later, bruno has it from the list after the grant; the markup stays text.
  const bruno = await webUser('bruno', server);
  await expectState(bruno, 'anna', 'assente', 'Assente: In riunione <b>fino</b> alle 11');
  await expect(userItems(bruno).locator('b')).toHaveCount(0);
  await expectState(bruno, 'carla', 'disponibile', '');

  await chooseState(bruno, 'Occupato');
  await expectState(anna, 'bruno', 'occupato', 'Occupato');
  await chooseState(anna, 'Disponibile');
  await expectState(bruno, 'anna', 'disponibile', '');

  // The state chosen is taken up at the next visit, and said again.
  await chooseState(anna, 'Assente', 'Pranzo');
  await anna.reload();
  await join(anna, 'anna');
  await expect(stateControl(anna)).toHaveValue('assente');
  await expect(awayText(anna)).toHaveValue('Pranzo');
  await expectState(bruno, 'anna', 'assente', 'Assente: Pranzo');

  // bruno leaves busy; whoever joins as bruno next is available.
  await bruno.getByRole('button', { name: 'Disconnetti' }).click();
  await expect(userButton(anna, 'bruno')).toHaveCount(0);
  await webUser('bruno', server);
  await expectState(anna, 'bruno', 'disponibile', '');

  await send(anna, 'fine');
  await carla.received('17{%Chat|anna|All%}fine');
  expect(carla.linesReceived.filter((line) => /Stato|Capacita/.test(line))).toEqual([]);
});

const limits: [where: string, minutes: string | null, idleFor: number][] = [
  ['after 10 minutes by default', null, 10],
  ['after the minutes set in the page', '2', 2],
];

for (const [where, minutes, idleFor] of limits) {
  test(`an idle page is away ${where}, with the text written before, and back at the first input`, async ({ server, webPage, webUser }) => {
    const anna = await pageWithClock(webPage, server);
    await join(anna, 'anna');
    const bruno = await webUser('bruno', server);
    // A text written for an earlier absence is the one said.
    await chooseState(anna, 'Assente', 'Torno subito');
    await chooseState(anna, 'Disponibile');
    if (minutes !== null) {
      await anna.getByLabel('Minuti di inattività prima di «Assente» (0: mai)').fill(minutes);
      await anna.keyboard.press('Enter');
    }
    await expectState(bruno, 'anna', 'disponibile', '');

    await anna.clock.fastForward(idleFor * MinuteMs - 1000);
    await expect(stateControl(anna)).toHaveValue('disponibile');
    await anna.clock.fastForward(1000);
    await expect(stateControl(anna)).toHaveValue('assente');
    await expectState(bruno, 'anna', 'assente', 'Assente: Torno subito');

    await anna.mouse.move(20, 20);
    await expect(stateControl(anna)).toHaveValue('disponibile');
    await expectState(bruno, 'anna', 'disponibile', '');
  });
}

test('a state chosen by hand is never changed by itself, and 0 minutes never turns away', async ({ server, webPage }) => {
  const anna = await pageWithClock(webPage, server);
  const sent = framesSent(anna);
  await join(anna, 'anna');
  const statesSent = (): string[] => sent.filter((frame) => frame.includes('{%Stato|'));

  await chooseState(anna, 'Occupato');
  await anna.clock.fastForward(30 * MinuteMs);
  await anna.mouse.move(20, 20);
  await expect(stateControl(anna)).toHaveValue('occupato');

  await chooseState(anna, 'Disponibile');
  await anna.getByLabel('Minuti di inattività prima di «Assente» (0: mai)').fill('0');
  await anna.keyboard.press('Enter');
  await anna.clock.fastForward(60 * MinuteMs);
  await expect(stateControl(anna)).toHaveValue('disponibile');
  expect(statesSent()).toEqual(['30{%Stato|anna|Server|occupato%}', '33{%Stato|anna|Server|disponibile%}']);
});

const replies: [state: string, text: string, sentence: string][] = [
  ['Assente', 'In riunione', 'anna è assente: In riunione'],
  ['Occupato', '', 'anna è occupato'],
];

for (const [state, text, sentence] of replies) {
  test(`a private message to someone ${state.toLowerCase()} tells the sender so in the conversation`, async ({ server, webUser }) => {
    const anna = await webUser('anna', server);
    await chooseState(anna, state, text || undefined);
    const bruno = await webUser('bruno', server);
    await expectState(bruno, 'anna', state.toLowerCase() as State, text ? `${state}: ${text}` : state);

    await userButton(bruno, 'anna').click();
    await send(bruno, 'ci sei?');
    const notice = lineWith(conversationLog(bruno, 'anna'), sentence);
    await expect(notice).toContainText('Recapito:');
    await expect(notice).toHaveClass(/kind-presence/);
    await expect(conversationTab(anna, 'bruno non letti: 1')).toBeVisible();
  });
}

test('"Occupato" keeps the title and the notifications quiet while the unread counts grow', async ({ server, webPage, tcpUser }) => {
  const anna = await webPage(server, { permissions: ['notifications'] });
  await joinNotified(anna, 'anna');
  await chooseState(anna, 'Occupato');
  const carla = await tcpUser('carla', server);

  await putBehind(anna);
  carla.sendPacket('Chat', 'All', '"ciao Anna, ci sei?"');
  carla.sendPacket('Messaggio', 'anna', '"solo per te"');
  carla.sendPacket('Messaggio', 'anna', '"e ancora"');
  await expect(conversationTab(anna, 'carla non letti: 2')).toBeVisible();
  await expect(anna).toHaveTitle('Tramella');
  expect(await notificationsShown(anna)).toEqual([]);

  // No longer busy, the page behind shows the count that grew meanwhile.
  await chooseState(anna, 'Disponibile');
  await expect(anna).toHaveTitle('(3) Tramella');
});

test("at a phone's width the state fits the bar beside the users' button, the away text under them", async ({ server, webUser }) => {
  const anna = await webUser('anna', server, { viewport: { width: 360, height: 640 }, isMobile: true, hasTouch: true });
  await chooseState(anna, 'Assente', 'In riunione fino alle 11, poi pranzo con i clienti');
  const users = await box(anna.getByRole('button', { name: 'Utenti (1)' }));
  const state = await box(stateControl(anna));
  const text = await box(awayText(anna));
  expect(Math.abs(state.y - users.y)).toBeLessThan(4);
  expect(text.y).toBeGreaterThanOrEqual(users.y + users.height);
  expect(text.x + text.width).toBeLessThanOrEqual(360);
  expect(await anna.evaluate(() => document.documentElement.scrollWidth)).toBeLessThanOrEqual(360);
});
