// A lost link: the page says so in its status and comes back by itself,
// waiting longer after each failed attempt.
import type { WebSocket } from '@playwright/test';

import { expect, join, test } from './fixtures';
import { lineWith, publicLog, send, userItems } from './locators';

test('the page reconnects when its server comes back', async ({ server, webUser, tcpUser }) => {
  const anna = await webUser('anna', server);
  await server.stop();
  await expect(anna.getByRole('status')).toContainText('Collegamento con il server interrotto.');

  await server.start();
  await expect(anna.getByRole('status')).toHaveText('Connesso come anna.');
  const carla = await tcpUser('carla', server);
  await expect(userItems(anna)).toHaveText(['anna', 'carla']);
  await send(anna, 'di nuovo qui');
  await carla.received('17{%Chat|anna|All%}"di nuovo qui"');
  carla.sendPacket('Chat', 'All', '"bentornata"');
  await expect(lineWith(publicLog(anna), 'bentornata')).toBeVisible();
});

test('attempts come after 1, 2, 4, 8, 16 and then every 30 seconds', async ({ server, webPage }) => {
  const anna = await webPage(server);
  const attempts: WebSocket[] = [];
  anna.on('websocket', (socket) => attempts.push(socket));
  // The page's time stands still but when the test moves it.
  await anna.clock.install();
  await anna.clock.pauseAt(Date.now() + 1000);
  await join(anna, 'anna');
  await server.stop();

  const status = anna.getByRole('status');
  const waits = [[1, '1 secondo'], [2, '2 secondi'], [4, '4 secondi'], [8, '8 secondi'], [16, '16 secondi'], [30, '30 secondi'], [30, '30 secondi']] as const;
  for (const [delay, words] of waits) {
    await expect(status).toHaveText(`Collegamento con il server interrotto. Nuovo tentativo fra ${words}…`);
    const made = attempts.length;
    // Just short of the wait nothing happens; at its end the attempt starts, and fails.
    await anna.clock.runFor(delay * 1000 - 1);
    expect(attempts).toHaveLength(made);
    await anna.clock.runFor(1);
    await expect.poll(() => attempts.length).toBe(made + 1);
    await expect.poll(() => attempts.at(-1)?.isClosed()).toBe(true);
  }

  await server.start();
  await anna.clock.runFor(30_000);
  await expect(status).toHaveText('Connesso come anna.');
});
