// The scrollback: the public lines the server kept, shown under "— Mentre
// eri via —" to a user who joins late or comes back after a cut, each line
// once, in order, across reconnections and reloads. A line said just after
// a page joins may come in its answer or after it, so the heading is checked
// only where it cannot move.
import type { Page } from '@playwright/test';

import { expect, join, test } from './fixtures';
import { publicEntries, publicLines, publicLog } from './locators';
import { cuttableSockets } from './support/cuttablesocket';
import type { TramellaServer } from './support/server';
import { packetLine, type TcpUser } from './support/tcpuser';

const Heading = '— Mentre eri via —';
const History = '— Cronologia —';
const DayMs = 24 * 60 * 60 * 1000;

// Says each line in the public chat, and returns once the server has taken them all.
async function say(user: TcpUser, ...lines: string[]): Promise<void> {
  for (const line of lines) user.sendPacket('Chat', 'All', line);
  const last = lines.at(-1) ?? '';
  await user.received(packetLine('Chat', user.name, 'All', last));
}

const registrations: [what: string, extra: string[], next: string][] = [
  ['a server keeping a scrollback is asked for its latest lines first', [], '36{%Cronologia|anna|Server|ultime|50%}'],
  ['a server granting nothing is asked nothing', ['--scrollback-lines', '0'], '34{%ClientsListRefresh|anna|Server%}Richiesta di aggiornamento utenti.'],
];

for (const [what, extra, next] of registrations) {
  test(`the registration asks for the scrollback; ${what}`, async ({ startServer, webPage }) => {
    const anna = await webPage(await startServer({ extra }));
    const sent: string[] = [];
    anna.on('websocket', (socket) => socket.on('framesent', (frame) => sent.push(frame.payload.toString())));
    await join(anna, 'anna');
    await expect.poll(() => sent.slice(0, 2)).toEqual(['49{%Connessione|anna|Server|cronologia,nomi,stato%}Richiesta di connessione.', next]);
  });
}

test('a user joining late sees the latest 50 lines under the heading, at the times they were said', async ({ server, webPage, tcpUser }) => {
  const carla = await tcpUser('carla', server);
  const said = Array.from({ length: 52 }, (_, index) => `riga${index + 1}`);
  const before = Date.now();
  await say(carla, ...said);
  const after = Date.now();

  const anna = await webPage(server);
  // The page's clock is two days ahead: a line shown at the time it arrived would say so.
  await anna.clock.setFixedTime(after + 2 * DayMs);
  await join(anna, 'anna');
  await expect(publicEntries(anna)).toHaveText([Heading, ...said.slice(2)]);

  const time = publicLog(anna).locator('.kind-chat time').first();
  const saidAt = Date.parse((await time.getAttribute('datetime')) ?? '');
  expect(saidAt).toBeGreaterThanOrEqual(before);
  expect(saidAt).toBeLessThanOrEqual(after);
  await expect(time).toHaveText(new Date(saidAt).toLocaleString('it-IT', { dateStyle: 'short', timeStyle: 'short' }));
});

test('a user back after lines were dropped is told so above those kept', async ({ startServer, webUser, tcpUser }) => {
  const server = await startServer({ extra: ['--scrollback-lines', '3'] });
  const carla = await tcpUser('carla', server);
  await say(carla, 'uno');
  const anna = await webUser('anna', server);
  await expect(publicEntries(anna)).toHaveText([Heading, 'uno']);
  await anna.getByRole('button', { name: 'Disconnetti' }).click();
  await expect(anna.getByLabel('Nome utente')).toBeVisible();

  await say(carla, 'due', 'tre', 'quattro', 'cinque');
  await join(anna, 'anna');
  const missed = 'Alcuni messaggi precedenti non sono più disponibili.';
  await expect(publicEntries(anna)).toHaveText(['uno', History, Heading, missed, 'tre', 'quattro', 'cinque']);
});

// Joins as anna once carla has said "uno", which comes under the heading.
// The page's time stands still, so that after a cut it tries to reconnect
// only when the test lets its time run; the function returned cuts its socket.
async function joinHeldAfterUno(anna: Page, carla: TcpUser): Promise<() => Promise<void>> {
  await say(carla, 'uno');
  const cutSocket = await cuttableSockets(anna);
  await anna.clock.install();
  await anna.clock.pauseAt(Date.now() + 1000);
  await join(anna, 'anna');
  await expect(publicEntries(anna)).toHaveText([Heading, 'uno']);
  return cutSocket;
}

// After a reload, the history's lines and the last one, said then, each once.
async function eachOnceAfterReload(anna: Page, speaker: TcpUser, lines: string[]): Promise<void> {
  await anna.reload();
  await join(anna, 'anna');
  await say(speaker, lines.at(-1) ?? '');
  await expect(publicLines(anna)).toHaveText(lines);
}

async function lost(anna: Page): Promise<void> {
  await expect(anna.getByRole('status')).toContainText('Collegamento con il server interrotto.');
}

// Resolves once the server has logged `count` ends of anna's sessions: the name is free again.
async function sessionsEnded(server: TramellaServer, count: number): Promise<void> {
  await expect.poll(() => server.log.match(/Disconnessione \|From:anna /g)?.length ?? 0).toBe(count);
}

const cuts: [what: string, cut: (server: TramellaServer, cutSocket: () => Promise<void>) => Promise<void>][] = [
  [
    'the server restarts with its data',
    async (server) => {
      await server.stop();
      await server.start();
    },
  ],
  [
    "the page's socket is closed",
    async (server, cutSocket) => {
      await cutSocket();
      await sessionsEnded(server, 1);
    },
  ],
];

for (const [what, cut] of cuts) {
  test(`after a cut (${what}) every line shows once and in order, a reload too`, async ({ server, webPage, tcpUser }) => {
    const anna = await webPage(server);
    const cutSocket = await joinHeldAfterUno(anna, await tcpUser('carla', server));
    await cut(server, cutSocket);
    await lost(anna);
    const bruno = await tcpUser('bruno', server);
    await say(bruno, 'due', 'tre');
    await anna.clock.runFor(1000);
    bruno.sendPacket('Chat', 'All', 'quattro');
    await anna.clock.resume();
    await expect(anna.getByRole('status')).toHaveText('Connesso come anna.');
    await say(bruno, 'cinque');
    await expect(publicEntries(anna)).toHaveText([Heading, 'uno', Heading, 'due', 'tre', 'quattro', 'cinque']);
    await eachOnceAfterReload(anna, bruno, ['uno', 'due', 'tre', 'quattro', 'cinque', 'sei']);
  });
}

test('two pages of one name taking turns keep each line once', async ({ server, webPage, tcpUser }) => {
  const carla = await tcpUser('carla', server);
  const anna = await webPage(server);
  const cutSocket = await joinHeldAfterUno(anna, carla);
  await cutSocket();
  await lost(anna);
  await sessionsEnded(server, 1);

  // While the first page waits to reconnect, a second one takes the name, hears a line and leaves.
  const second = await anna.context().newPage();
  await second.goto(server.url);
  await join(second, 'anna');
  await say(carla, 'due');
  await expect(publicEntries(second)).toHaveText([Heading, 'uno', 'due']);
  await second.getByRole('button', { name: 'Disconnetti' }).click();
  await sessionsEnded(server, 2);

  await anna.clock.resume();
  await expect(anna.getByRole('status')).toHaveText('Connesso come anna.');
  await say(carla, 'tre');
  await expect(publicEntries(anna)).toHaveText([Heading, 'uno', Heading, 'due', 'tre']);
  await eachOnceAfterReload(anna, carla, ['uno', 'due', 'tre', 'quattro']);
});

// The history as the first version of the page kept it, with one public line, "prima", in anna's.
async function keepFirstVersionHistory(page: Page, keepOpen: boolean): Promise<void> {
  await page.evaluate(
    (keepOpen) =>
      new Promise<void>((resolve, reject) => {
        const request = indexedDB.open('tramella', 1);
        request.onupgradeneeded = () => request.result.createObjectStore('lines', { autoIncrement: true }).createIndex('byConversation', ['owner', 'conversation']);
        request.onerror = () => reject(request.error);
        request.onsuccess = () => {
          const transaction = request.result.transaction('lines', 'readwrite');
          const line = { owner: 'anna', conversation: '', kind: 'chat', sender: 'carla', recipient: 'anna', body: 'prima', time: Date.now(), outgoing: false };
          transaction.objectStore('lines').add(line);
          transaction.oncomplete = () => {
            if (!keepOpen) request.result.close();
            resolve();
          };
        };
      }),
    keepOpen,
  );
}

test('the history of the first version keeps its lines and takes numbered ones', async ({ server, webPage, tcpUser }) => {
  const anna = await webPage(server);
  await keepFirstVersionHistory(anna, false);
  await join(anna, 'anna');
  const carla = await tcpUser('carla', server);
  await say(carla, 'uno');
  await expect(publicLines(anna)).toHaveText(['prima', 'uno']);
  await eachOnceAfterReload(anna, carla, ['prima', 'uno', 'due']);
});

test('a page of the first version holding the history open does not hold the chat back', async ({ server, webPage, tcpUser }) => {
  const anna = await webPage(server);
  await keepFirstVersionHistory(anna, true);
  await join(anna, 'anna');
  await say(await tcpUser('carla', server), 'uno');
  await expect(publicLines(anna)).toHaveText(['uno']);
});
