// The web port with a certificate: the page over HTTPS, its link over WSS.
import { expect, join, test } from './fixtures';
import { lineWith, publicLog, send } from './locators';

test('the page and its WebSocket work over TLS', async ({ startServer, certificate, webPage, webUser }) => {
  const server = await startServer({ tls: { certificate: certificate.certificate, key: certificate.key } });
  expect(server.url).toBe(`https://127.0.0.1:${server.webPort}/`);
  const anna = await webPage(server);
  const sockets: string[] = [];
  anna.on('websocket', (socket) => sockets.push(socket.url()));
  await join(anna, 'anna');
  const bruno = await webUser('bruno', server);

  await send(anna, 'cifrato');
  await expect(lineWith(publicLog(bruno), 'cifrato')).toContainText('anna');
  expect(sockets).toEqual([`wss://127.0.0.1:${server.webPort}/ws`]);
});
