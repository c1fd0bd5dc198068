// Lines that arrive while the page is not in front: counted in the tab's
// title, and a private message or a line naming the user notified, where
// the browser allows notifications and the user did.
import { expect, join, test } from './fixtures';
import { publicLog } from './locators';
import { joinNotified, notificationsShown, putBehind } from './support/attention';

test('the tab title counts the lines that arrive while the page is not in front', async ({ server, webUser, tcpUser }) => {
  const anna = await webUser('anna', server);
  const carla = await tcpUser('carla', server);
  carla.sendPacket('Chat', 'All', '"letto subito"');
  await expect(publicLog(anna)).toContainText('letto subito');
  await expect(anna).toHaveTitle('Tramella');

  await putBehind(anna);
  for (const text of ['uno', 'due', 'tre']) carla.sendPacket('Chat', 'All', text);
  await expect(anna).toHaveTitle('(3) Tramella');

  await anna.bringToFront();
  await expect(anna).toHaveTitle('Tramella');
});

test('a private message or a line naming the user raises a notification once allowed', async ({ server, webPage, tcpUser }) => {
  const anna = await webPage(server, { permissions: ['notifications'] });
  await joinNotified(anna, 'anna');
  const carla = await tcpUser('carla', server);

  await putBehind(anna);
  carla.sendPacket('Chat', 'All', '"una riga qualunque"');
  carla.sendPacket('Chat', 'All', '"ciao Anna, ci sei?"');
  carla.sendPacket('Messaggio', 'anna', '"solo per te"');
  await expect(anna).toHaveTitle('(3) Tramella');
  expect(await notificationsShown(anna)).toEqual([
    'carla nella chat pubblica: ciao Anna, ci sei?',
    'Messaggio privato da carla: solo per te',
  ]);
});

const origins: [where: string, host: string, shown: string][] = [
  ['on this machine', '127.0.0.1', 'Attiva notifiche'],
  ['on plain HTTP elsewhere', 'tramella.test', 'Notifiche disattivate: il browser le consente solo alle pagine in HTTPS o su localhost.'],
];

// tramella.test is 127.0.0.1 to the tests' browser (playwright.config.ts),
// but not an address the browser trusts as this machine.
for (const [where, host, shown] of origins) {
  test(`notifications ${where}: "${shown}"`, async ({ server, browser }) => {
    const page = await browser.newPage({ locale: 'it-IT' });
    await page.goto(`http://${host}:${server.webPort}/`);
    await join(page, 'anna');
    await expect(page.getByRole('complementary').getByText(shown, { exact: true })).toBeVisible();
    await page.close();
  });
}
