// Chatting: browser users and line-protocol users in one chat, the bytes
// on the wire checked on the TCP side.
import { expect, test } from './fixtures';
import { conversationLog, conversationTab, lineWith, messageField, publicLog, send, userButton, userItems } from './locators';

test('two browser users and a TCP user chat both ways', async ({ server, webUser, tcpUser }) => {
  const anna = await webUser('anna', server);
  const bruno = await webUser('bruno', server);
  const carla = await tcpUser('carla', server);
  for (const page of [anna, bruno]) await expect(userItems(page)).toHaveText(['anna', 'bruno', 'carla']);

  await send(anna, 'ciao a tutti');
  await carla.received('17{%Chat|anna|All%}"ciao a tutti"');
  for (const page of [anna, bruno]) await expect(lineWith(publicLog(page), 'ciao a tutti')).toContainText('anna');
  // Its time as the browser's locale writes it (it-IT: 24 hours, no seconds).
  const time = lineWith(publicLog(anna), 'ciao a tutti').locator('time');
  const sent = new Date((await time.getAttribute('datetime')) ?? '');
  await expect(time).toHaveText(sent.toLocaleTimeString('it-IT', { hour: '2-digit', minute: '2-digit' }));

  carla.sendPacket('Chat', 'All', '"buongiorno da carla"');
  for (const page of [anna, bruno]) await expect(lineWith(publicLog(page), 'buongiorno da carla')).toContainText('carla');

  await send(bruno, 'ciao carla');
  await carla.received('18{%Chat|bruno|All%}"ciao carla"');
  await expect(lineWith(publicLog(anna), 'ciao carla')).toContainText('bruno');
});

test('a message of several lines travels as comma text, one item per line', async ({ server, webUser, tcpUser }) => {
  const anna = await webUser('anna', server);
  const carla = await tcpUser('carla', server);

  await messageField(anna).pressSequentially('prima riga');
  await messageField(anna).press('Shift+Enter');
  await messageField(anna).pressSequentially('seconda, con "virgolette"');
  await messageField(anna).press('Enter');
  await carla.received('17{%Chat|anna|All%}"prima riga","seconda, con ""virgolette"""');
  await expect(messageField(anna)).toHaveValue('');

  carla.sendPacket('Chat', 'All', 'uno,"due e tre"');
  await expect(lineWith(publicLog(anna), 'due e tre').locator('.line-text')).toHaveJSProperty('innerText', 'uno\ndue e tre');
});

test('private messages go both ways, and one that arrives marks its conversation', async ({ server, webUser, tcpUser }) => {
  const anna = await webUser('anna', server);
  const bruno = await webUser('bruno', server);
  const carla = await tcpUser('carla', server);

  await userButton(anna, 'carla').click();
  await expect(conversationLog(anna, 'carla')).toBeVisible();
  await send(anna, 'solo per te');
  await carla.received('24{%Messaggio|anna|carla%}"solo per te"');
  await expect(conversationLog(anna, 'carla')).toContainText('solo per te');

  carla.sendPacket('Messaggio', 'anna', '"grazie anna"');
  await expect(lineWith(conversationLog(anna, 'carla'), 'grazie anna')).toContainText('carla');
  await expect(publicLog(anna)).toBeHidden();

  // Bruno reads the public chat: the message opens its conversation without showing it.
  carla.sendPacket('Messaggio', 'bruno', '"ciao bruno"');
  await expect(conversationTab(bruno, 'carla non letti: 1')).toBeVisible();
  await expect(publicLog(bruno)).toBeVisible();
  await conversationTab(bruno, 'carla non letti: 1').click();
  await expect(conversationLog(bruno, 'carla')).toContainText('ciao bruno');
  await expect(conversationTab(bruno, 'carla')).toBeVisible();
  // Nobody else receives it.
  await expect(conversationTab(anna, 'carla')).toBeVisible();
  await expect(conversationLog(anna, 'carla')).not.toContainText('ciao bruno');
});

test("emoticon codes show as the server's pictures, and the picker inserts them", async ({ server, webUser, tcpUser }) => {
  const anna = await webUser('anna', server);
  const carla = await tcpUser('carla', server);

  carla.sendPacket('Chat', 'All', '"felice :) :BOMBA :caffè"');
  const line = lineWith(publicLog(anna), 'felice');
  const pictures: [code: string, path: string][] = [
    [':)', '/emoticons/icona9.bmp'],
    [':bomba', '/emoticons/icona5.bmp'],
    [':caffè', '/emoticons/caff%C3%A8.bmp'],
  ];
  for (const [code, path] of pictures) {
    const picture = line.getByRole('img', { name: code });
    await expect(picture).toHaveAttribute('src', path);
    // Loaded from the server: a picture that failed has no width.
    await expect(picture).toHaveJSProperty('naturalWidth', 19);
  }
  await expect(line.locator('.line-text')).toHaveText('felice');

  await messageField(anna).fill('evviva ');
  await anna.getByRole('button', { name: 'Emoticon' }).click();
  await anna.getByRole('group', { name: 'Emoticon' }).getByRole('button', { name: ':D' }).click();
  await expect(messageField(anna)).toHaveValue('evviva :D');
  await anna.getByRole('button', { name: 'Invia' }).click();
  await carla.received('17{%Chat|anna|All%}"evviva :D"');
  await expect(lineWith(publicLog(anna), 'evviva').getByRole('img', { name: ':D' })).toBeVisible();
});
