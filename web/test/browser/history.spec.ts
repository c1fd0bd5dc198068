// The history: kept by the browser for this server and this name, shown
// above "— Cronologia —" after a reload, emptied by "Cancella cronologia".
import { expect, join, test } from './fixtures';
import { conversationLog, conversationTab, publicEntries, publicLog } from './locators';

test('a reload shows the last lines above the history mark, and Cancella cronologia empties it', async ({ server, webUser, tcpUser }) => {
  const anna = await webUser('anna', server);
  const carla = await tcpUser('carla', server);
  carla.sendPacket('Chat', 'All', '"prima del ricaricamento"');
  carla.sendPacket('Messaggio', 'anna', '"detto in privato"');
  await expect(conversationTab(anna, 'carla non letti: 1')).toBeVisible();

  await anna.reload();
  // The name is remembered.
  await expect(anna.getByLabel('Nome utente')).toHaveValue('anna');
  await join(anna, 'anna');
  carla.sendPacket('Chat', 'All', '"dopo il ricaricamento"');

  const log = publicLog(anna);
  await expect(log.locator('.line:has-text("prima del ricaricamento") + .history-mark')).toHaveText('— Cronologia —');
  await expect(log.locator('.history-mark ~ .line:has-text("dopo il ricaricamento")')).toHaveCount(1);
  await expect(log.locator('.line:has-text("prima del ricaricamento")')).toHaveCount(1);
  await conversationTab(anna, 'carla').click();
  await expect(conversationLog(anna, 'carla').locator('.line:has-text("detto in privato") + .history-mark')).toHaveCount(1);

  await anna.getByRole('button', { name: 'Cancella cronologia' }).click();
  await expect(conversationLog(anna, 'carla').locator('.line')).toHaveCount(0);
  await anna.reload();
  await join(anna, 'anna');
  await expect(publicLog(anna).locator('.kind-connection')).toHaveCount(1);
  await expect(publicLog(anna).locator('.history-mark, .kind-chat')).toHaveCount(0);
  await expect(conversationTab(anna, 'carla')).toHaveCount(0);
});

test('each name has a history of its own', async ({ server, webUser, tcpUser }) => {
  const page = await webUser('anna', server);
  const carla = await tcpUser('carla', server);
  carla.sendPacket('Chat', 'All', '"detto ad anna"');
  await expect(publicLog(page)).toContainText('detto ad anna');

  const leave = page.getByRole('button', { name: 'Disconnetti' });
  await leave.click();
  await join(page, 'bruno');
  // What anna heard comes to bruno from the server's scrollback, not from her history.
  await expect(publicEntries(page)).toHaveText(['— Mentre eri via —', 'detto ad anna']);

  await leave.click();
  await join(page, 'anna');
  await expect(publicLog(page).locator('.line:has-text("detto ad anna") + .history-mark')).toHaveCount(1);
});
