// Pictures of the web client for scripts/screenshots.sh: the join form, the
// form asking for a protected name's password, a chat of a few users with
// emoticons and the three states (anna busy, bruno away, the others
// available), a private conversation and the dialog that protects the name,
// at desktop and phone width, light and dark, one PNG each into the folder
// given as argument.
// Run as: node --import ./test/node/register.mjs tools/screenshots.ts FOLDER
import { type Browser, chromium, type Page } from '@playwright/test';
import { join } from 'node:path';

import { chromiumLaunch } from '../test/browser/support/chromium';
import { TramellaServer } from '../test/browser/support/server';
import { TcpUser } from '../test/browser/support/tcpuser';

const folder = process.argv[2] ?? 'screenshots';

const sizes = {
  desktop: { viewport: { width: 1100, height: 700 } },
  phone: { viewport: { width: 360, height: 640 }, isMobile: true, hasTouch: true, deviceScaleFactor: 2 },
};

async function joined(browser: Browser, server: TramellaServer, name: string, size: keyof typeof sizes, scheme: 'light' | 'dark'): Promise<Page> {
  const page = await browser.newPage({ locale: 'it-IT', colorScheme: scheme, ...sizes[size] });
  await page.goto(server.url);
  await page.getByLabel('Nome utente').fill(name);
  if (name === 'anna') await page.screenshot({ path: join(folder, `web-${size}-${scheme}-join.png`) });
  await page.getByRole('button', { name: 'Entra' }).click();
  await page.getByRole('status').getByText(`Connesso come ${name}.`).waitFor();
  return page;
}

async function picture(page: Page, name: string): Promise<void> {
  // The user list refreshes every second: the picture waits for all four.
  await page.waitForFunction(() => document.getElementById('users-toggle')?.textContent === 'Utenti (4)');
  await page.screenshot({ path: join(folder, `${name}.png`) });
}

// Chooses a state in the page's header, with the away text when given.
async function chooseState(page: Page, label: string, text?: string): Promise<void> {
  await page.getByLabel('Il tuo stato').selectOption({ label });
  if (!text) return;
  await page.getByLabel('Messaggio di assenza').fill(text);
  await page.getByLabel('Messaggio di assenza').press('Enter');
}

// A protected name whose password the join form asks for.
const ProtectedName = 'elena';

async function protectName(browser: Browser, server: TramellaServer): Promise<void> {
  const page = await joined(browser, server, ProtectedName, 'desktop', 'light');
  await page.getByRole('button', { name: 'Proteggi il nome…' }).click();
  await page.getByLabel('Nuova password', { exact: true }).fill('segreta');
  await page.getByLabel('Ripeti la nuova password').fill('segreta');
  await page.getByRole('button', { name: 'Proteggi', exact: true }).click();
  await page.getByText('Il tuo nome è protetto.').waitFor();
  await page.close();
}

async function passwordPicture(browser: Browser, server: TramellaServer, size: keyof typeof sizes, scheme: 'light' | 'dark'): Promise<void> {
  const page = await browser.newPage({ locale: 'it-IT', colorScheme: scheme, ...sizes[size] });
  await page.goto(server.url);
  await page.getByLabel('Nome utente').fill(ProtectedName);
  await page.getByRole('button', { name: 'Entra' }).click();
  await page.getByRole('alert').getByText('Questo nome è protetto').waitFor();
  await page.screenshot({ path: join(folder, `web-${size}-${scheme}-password.png`) });
  await page.close();
}

// Each picture shows its own chat, not the lines the server kept from the one before.
const server = await TramellaServer.start({ extra: ['--scrollback-lines', '0'] });
const browser = await chromium.launch(chromiumLaunch);
try {
  const carla = await TcpUser.join(server.port, 'carla');
  const davide = await TcpUser.join(server.port, 'davide');
  await protectName(browser, server);
  for (const size of ['desktop', 'phone'] as const) {
    for (const scheme of ['light', 'dark'] as const) {
      await passwordPicture(browser, server, size, scheme);
      const anna = await joined(browser, server, 'anna', size, scheme);
      const bruno = await joined(browser, server, 'bruno', size, scheme);
      await chooseState(bruno, 'Assente', 'In riunione fino alle 11');
      await chooseState(anna, 'Occupato');
      await anna.getByText('Assente: In riunione fino alle 11').waitFor({ state: 'attached' });
      await anna.locator('.me .presence-dot[data-presence="occupato"]').waitFor({ state: 'attached' });
      carla.sendPacket('Chat', 'All', '"Buongiorno a tutti :)"');
      await anna.getByLabel('Messaggio', { exact: true }).fill('Ciao Carla! Alle 11 riunione in sala grande,\nporto io il caffè :caffè');
      await anna.getByRole('button', { name: 'Invia' }).click();
      davide.sendPacket('Chat', 'All', '"Ci sono, <b>puntuale</b> :ok"');
      carla.sendPacket('Messaggio', 'anna', '"Mi mandi il verbale di ieri?"');
      await anna.getByText('puntuale').waitFor();
      await anna.getByRole('button', { name: 'carla non letti: 1' }).waitFor();
      await anna.getByLabel('Messaggio', { exact: true }).fill('Arrivo subito');
      await picture(anna, `web-${size}-${scheme}-chat`);

      await anna.getByRole('button', { name: 'carla non letti: 1' }).click();
      await anna.getByLabel('Messaggio', { exact: true }).fill('Certo, te lo mando subito.');
      await anna.getByRole('button', { name: 'Invia' }).click();
      await anna.getByRole('log', { name: 'Conversazione con carla' }).getByText('Certo, te lo mando subito.').waitFor();
      await picture(anna, `web-${size}-${scheme}-private`);
      if (size === 'phone') {
        await anna.getByRole('button', { name: 'Utenti (4)' }).tap();
        await picture(anna, `web-${size}-${scheme}-users`);
      }
      await anna.getByRole('button', { name: 'Proteggi il nome…' }).click();
      await picture(anna, `web-${size}-${scheme}-protect`);
      await anna.close();
      await bruno.close();
    }
  }
  carla.close();
  davide.close();
} finally {
  await browser.close();
  await server.stopAndRemoveData();
}
