// What every browser test stands on: a Server of its own, users in the
// browser (each in a context of its own, as separate people are) and users
// of the line protocol over TCP, all stopped when the test ends. A page
// that throws fails its test.
import { type BrowserContextOptions, expect, type Page, test as base } from '@playwright/test';

import { TestCertificate } from './support/certificate';
import { RedisServer } from './support/redis';
import { type ServerOptions, TramellaServer } from './support/server';
import { TcpUser } from './support/tcpuser';

export { expect };

interface Fixtures {
  // Starts a Server with these options, stopped when the test ends.
  startServer: (options?: ServerOptions) => Promise<TramellaServer>;
  server: TramellaServer;
  redis: RedisServer;
  certificate: TestCertificate;
  // A browser user who has joined `server` as `name`.
  webUser: (name: string, server: TramellaServer, options?: BrowserContextOptions) => Promise<Page>;
  // A browser page at `server`'s address, before anyone joins.
  webPage: (server: TramellaServer, options?: BrowserContextOptions) => Promise<Page>;
  tcpUser: (name: string, server: TramellaServer) => Promise<TcpUser>;
}

export async function join(page: Page, name: string): Promise<void> {
  await page.getByLabel('Nome utente').fill(name);
  await page.getByRole('button', { name: 'Entra' }).click();
  await expect(page.getByRole('status')).toHaveText(`Connesso come ${name}.`);
}

export const test = base.extend<Fixtures>({
  startServer: async ({}, use) => {
    const servers: TramellaServer[] = [];
    await use(async (options) => {
      const server = await TramellaServer.start(options);
      servers.push(server);
      return server;
    });
    for (const server of servers) await server.stopAndRemoveData();
  },

  server: async ({ startServer }, use) => {
    await use(await startServer());
  },

  redis: async ({}, use) => {
    const redis = await RedisServer.start();
    await use(redis);
    await redis.stop();
  },

  certificate: async ({}, use) => {
    const certificate = new TestCertificate();
    await use(certificate);
    certificate.remove();
  },

  webPage: async ({ browser }, use) => {
    const pages: Page[] = [];
    const errors: string[] = [];
    await use(async (server, options = {}) => {
      const context = await browser.newContext({ locale: 'it-IT', ignoreHTTPSErrors: server.secure, ...options });
      const page = await context.newPage();
      page.on('pageerror', (error) => errors.push(error.message));
      await page.goto(server.url);
      pages.push(page);
      return page;
    });
    for (const page of pages) await page.context().close();
    expect(errors, 'errors thrown in the page').toEqual([]);
  },

  webUser: async ({ webPage }, use) => {
    await use(async (name, server, options) => {
      const page = await webPage(server, options);
      await join(page, name);
      return page;
    });
  },

  tcpUser: async ({}, use) => {
    const users: TcpUser[] = [];
    await use(async (name, server) => {
      const user = await TcpUser.join(server.port, name);
      users.push(user);
      return user;
    });
    for (const user of users) user.close();
  },
});
