// Protected names: a name protected from the page, its password written in
// the join form or asked for there, refusals told there and never retried,
// the password changed and the protection taken away; private messages that
// waited for the name, and the notices their senders get.
import type { Page } from '@playwright/test';

import { expect, join, test } from './fixtures';
import { conversationLog, conversationTab, lineWith, passwordField, protectDialog, send, userButton } from './locators';
import { cuttableSockets } from './support/cuttablesocket';
import { framesSent } from './support/frames';
import type { TramellaServer } from './support/server';

const Prompt = 'Questo nome è protetto: scrivi la password.';
const DayMs = 24 * 60 * 60 * 1000;

async function joinWithPassword(page: Page, name: string, password: string): Promise<void> {
  await page.getByLabel('Nome utente').fill(name);
  await passwordField(page).fill(password);
  await page.getByRole('button', { name: 'Entra' }).click();
  await expect(page.getByRole('status')).toHaveText(`Connesso come ${name}.`);
}

// Asks for a change in "Proteggi il nome…" and waits for the server's sentence.
async function changeProtection(page: Page, passwords: { old?: string; new?: string }, button: string, answer: string): Promise<void> {
  const dialog = protectDialog(page);
  if (!(await dialog.isVisible())) await page.getByRole('button', { name: 'Proteggi il nome…' }).click();
  if (passwords.old !== undefined) await dialog.getByLabel('Password attuale').fill(passwords.old);
  if (passwords.new !== undefined) {
    await dialog.getByLabel('Nuova password', { exact: true }).fill(passwords.new);
    await dialog.getByLabel('Ripeti la nuova password').fill(passwords.new);
  }
  await dialog.getByRole('button', { name: button }).click();
  await expect(dialog.getByRole('status')).toHaveText(answer);
}

async function protect(page: Page, password: string): Promise<void> {
  await changeProtection(page, { new: password }, 'Proteggi', 'Il tuo nome è protetto.');
  await protectDialog(page).getByRole('button', { name: 'Chiudi' }).click();
  await expect(protectDialog(page)).toBeHidden();
}

// A name protected from a page that has left the chat since.
async function protectedName(webUser: (name: string, server: TramellaServer) => Promise<Page>, server: TramellaServer, name: string, password: string): Promise<void> {
  const page = await webUser(name, server);
  await protect(page, password);
  await page.getByRole('button', { name: 'Disconnetti' }).click();
  await expect(page.getByLabel('Nome utente')).toBeVisible();
}

test('a name protected from the page takes the password field at the next login, and the page keeps no password', async ({ server, webUser }) => {
  const anna = await webUser('anna', server);
  const sent = framesSent(anna);
  await protect(anna, 'segreta "sì", davvero');
  await anna.getByRole('button', { name: 'Disconnetti' }).click();
  // The name is known to be protected: the cursor waits in the password field.
  await expect(passwordField(anna)).toBeFocused();

  await joinWithPassword(anna, 'anna', 'segreta "sì", davvero');
  expect(sent).toContain('23{%Accesso|anna|Server%}segreta "sì", davvero');
  await anna.getByRole('button', { name: 'Disconnetti' }).click();
  await expect(passwordField(anna)).toHaveValue('');
  const kept = await anna.evaluate(() => JSON.stringify({ ...localStorage }));
  expect(kept).not.toContain('segreta');
  expect(JSON.parse(kept)).toMatchObject({ 'tramella.nomiProtetti': '["anna"]' });
});

const answeredLater: [where: string, closedMeanwhile: boolean, sockets: number][] = [
  ['on the link that asked', false, 1],
  ['on a new link when the one that asked was closed meanwhile', true, 2],
];

for (const [where, closedMeanwhile, sockets] of answeredLater) {
  test(`a password asked for in the form goes ${where}`, async ({ server, webUser, webPage }) => {
    await protectedName(webUser, server, 'anna', 'segreta');
    const anna = await webPage(server);
    const cutSocket = await cuttableSockets(anna);
    const opened: string[] = [];
    anna.on('websocket', (socket) => opened.push(socket.url()));

    await anna.getByLabel('Nome utente').fill('anna');
    await anna.getByRole('button', { name: 'Entra' }).click();
    await expect(anna.getByRole('alert')).toHaveText(Prompt);
    await expect(passwordField(anna)).toBeFocused();
    if (closedMeanwhile) await cutSocket();
    // An empty answer asks again.
    await anna.getByRole('button', { name: 'Entra' }).click();
    await expect(anna.getByRole('alert')).toHaveText(Prompt);

    await passwordField(anna).fill('segreta');
    await anna.getByRole('button', { name: 'Entra' }).click();
    await expect(anna.getByRole('status')).toHaveText('Connesso come anna.');
    expect(opened).toHaveLength(sockets);
  });
}

test('a wrong password shows the sentence and is not retried', async ({ server, webUser, webPage }) => {
  await protectedName(webUser, server, 'anna', 'segreta');
  const anna = await webPage(server);
  const opened: string[] = [];
  anna.on('websocket', (socket) => opened.push(socket.url()));
  // Time is the page's to fast-forward: a minute of it would be a dozen retries.
  await anna.clock.install();
  await anna.clock.pauseAt(Date.now() + 1000);

  await anna.getByLabel('Nome utente').fill('anna');
  await passwordField(anna).fill('sbagliata');
  await anna.getByRole('button', { name: 'Entra' }).click();
  await expect(anna.getByRole('alert')).toHaveText('Password errata.');
  await anna.clock.runFor(60_000);

  expect(opened).toHaveLength(1);
  await expect(passwordField(anna)).toBeFocused();
  await expect(passwordField(anna)).toHaveValue('');
  await expect(anna.getByRole('log', { name: 'Chat pubblica' })).toBeHidden();
});

test('the dialog changes the password, refuses a wrong one, and takes the protection away', async ({ server, webUser }) => {
  const anna = await webUser('anna', server);
  await protect(anna, 'uno');
  const cutSocket = await cuttableSockets(anna);
  await anna.getByRole('button', { name: 'Disconnetti' }).click();
  await joinWithPassword(anna, 'anna', 'uno');

  await changeProtection(anna, { old: 'sbagliata', new: 'due' }, 'Cambia la password', 'Password errata.');
  await changeProtection(anna, { old: 'uno', new: 'due' }, 'Cambia la password', 'La password è cambiata.');
  // A link lost after the change is found again with the new password.
  await cutSocket();
  await expect(anna.getByRole('status')).toContainText('Collegamento con il server interrotto.');
  await expect(anna.getByRole('status')).toHaveText('Connesso come anna.');
  await expect(protectDialog(anna)).toBeHidden();

  await changeProtection(anna, { old: 'due' }, 'Togli la protezione', 'Il tuo nome non è più protetto.');
  await expect(protectDialog(anna).getByLabel('Password attuale')).toBeHidden();
  await protectDialog(anna).getByRole('button', { name: 'Chiudi' }).click();
  await anna.getByRole('button', { name: 'Disconnetti' }).click();
  await expect(anna.getByLabel('Nome utente')).toBeFocused();
  await join(anna, 'anna');
});

// carla in a conversation with anna, once anna (her name protected with
// the password, when one is given) has left.
async function writingToAbsentAnna(
  webUser: (name: string, server: TramellaServer) => Promise<Page>,
  server: TramellaServer,
  password?: string,
): Promise<{ anna: Page; carla: Page }> {
  const anna = await webUser('anna', server);
  if (password) await protect(anna, password);
  const carla = await webUser('carla', server);
  await userButton(carla, 'anna').click();
  await anna.getByRole('button', { name: 'Disconnetti' }).click();
  await expect(userButton(carla, 'anna')).toHaveCount(0);
  return { anna, carla };
}

const notices: [what: string, password: string | undefined, kind: string, sentence: string][] = [
  ['a protected name it waits for', 'segreta', 'waiting', 'anna non è collegato: riceverà il messaggio al prossimo accesso.'],
  ['a name not protected it was not delivered to', undefined, 'lost', 'anna non è collegato: il messaggio non è stato consegnato.'],
];

for (const [what, password, kind, sentence] of notices) {
  test(`the sender of a private message to ${what} is told so in the conversation`, async ({ server, webUser }) => {
    const { carla } = await writingToAbsentAnna(webUser, server, password);
    await send(carla, 'ci sei?');
    const notice = conversationLog(carla, 'anna').locator(`.kind-${kind}`);
    await expect(notice.locator('.line-head')).toContainText('Recapito:');
    await expect(notice.locator('.line-text')).toHaveText(sentence);
  });
}

test('a private message that waited shows at the time it was sent, grey under its heading, and stays in the history', async ({ server, webUser }) => {
  const { anna, carla } = await writingToAbsentAnna(webUser, server, 'segreta');
  const before = Date.now();
  await send(carla, 'ci vediamo alle 3');
  await expect(conversationLog(carla, 'anna').locator('.kind-waiting')).toBeVisible();
  const after = Date.now();

  // The page's clock is two days ahead: a message shown at the time it arrived would say so.
  await anna.clock.setFixedTime(after + 2 * DayMs);
  await joinWithPassword(anna, 'anna', 'segreta');
  await conversationTab(anna, 'carla non letti: 1').click();
  const log = conversationLog(anna, 'carla');
  await expect(log.locator('.history-mark, .line')).toHaveText(['— Mentre eri via —', /ci vediamo alle 3/]);
  const message = lineWith(log, 'ci vediamo alle 3');
  await expect(message).toHaveClass(/earlier/);
  const sentAt = Date.parse((await message.locator('time').getAttribute('datetime')) ?? '');
  expect(sentAt).toBeGreaterThanOrEqual(before);
  expect(sentAt).toBeLessThanOrEqual(after);

  await anna.reload();
  await joinWithPassword(anna, 'anna', 'segreta');
  await conversationTab(anna, 'carla').click();
  await expect(log.locator('.history-mark, .line')).toHaveText([/ci vediamo alle 3/, '— Cronologia —']);
  await expect(message.locator('time')).toHaveAttribute('datetime', new Date(sentAt).toISOString());
});
