// Joining: a name the server refuses is told in its words, and the page
// does not try it again by itself.
import { expect, join, test } from './fixtures';

const refusals: [what: string, name: string, sentence: string][] = [
  ['a name already taken', 'anna', 'Nome utente già in uso.'],
  ['a name the server reserves', 'All', 'Nome utente non valido.'],
];

for (const [what, name, sentence] of refusals) {
  test(`${what} shows the server's sentence and is not retried`, async ({ server, webPage, tcpUser }) => {
    await tcpUser('anna', server);
    const page = await webPage(server);
    const sockets: string[] = [];
    page.on('websocket', (socket) => sockets.push(socket.url()));
    // Time is the page's to fast-forward: a minute of it would be a dozen retries.
    await page.clock.install();
    await page.clock.pauseAt(Date.now() + 1000);

    await page.getByLabel('Nome utente').fill(name);
    await page.getByRole('button', { name: 'Entra' }).click();
    await expect(page.getByRole('alert')).toHaveText(sentence);
    await page.clock.runFor(60_000);

    expect(sockets).toHaveLength(1);
    await expect(page.getByLabel('Nome utente')).toBeEnabled();
    await expect(page.getByLabel('Nome utente')).toHaveValue(name);
    await expect(page.getByRole('log', { name: 'Chat pubblica' })).toBeHidden();
  });
}

test('Disconnetti ends the session, which frees the name', async ({ server, webUser, webPage }) => {
  const anna = await webUser('anna', server);
  await anna.getByRole('button', { name: 'Disconnetti' }).click();
  await expect(anna.getByLabel('Nome utente')).toBeVisible();
  await expect(anna.getByRole('log', { name: 'Chat pubblica' })).toBeHidden();
  await join(await webPage(server), 'anna');
});
