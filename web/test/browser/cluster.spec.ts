// A chat shared by two servers through Redis: a browser user on one node
// and a TCP user on the other talk as if they were on one server.
import { expect, test } from './fixtures';
import { conversationLog, conversationTab, lineWith, publicLog, send, userButton, userItems } from './locators';

test('a web user and a TCP user on two nodes of a shared chat', async ({ redis, startServer, webUser, tcpUser }) => {
  const uno = await startServer({ cluster: { redisUrl: redis.url, node: 'uno' } });
  const due = await startServer({ cluster: { redisUrl: redis.url, node: 'due' } });
  const anna = await webUser('anna', uno);
  const carla = await tcpUser('carla', due);
  await expect(userItems(anna)).toHaveText(['anna', 'carla']);

  await send(anna, 'dal nodo uno');
  await carla.received('17{%Chat|anna|All%}"dal nodo uno"');
  carla.sendPacket('Chat', 'All', '"dal nodo due"');
  await expect(lineWith(publicLog(anna), 'dal nodo due')).toContainText('carla');

  carla.sendPacket('Messaggio', 'anna', '"in privato dal nodo due"');
  await expect(conversationTab(anna, 'carla non letti: 1')).toBeVisible();
  await userButton(anna, 'carla').click();
  await expect(conversationLog(anna, 'carla')).toContainText('in privato dal nodo due');
  await send(anna, 'risposta privata');
  await carla.received('24{%Messaggio|anna|carla%}"risposta privata"');
});
