// The browser tests: Debian's chromium, never a downloaded browser, driving
// the page that a real Server serves (TRAMELLA_SERVER, set by CTest).
import { defineConfig } from '@playwright/test';

export default defineConfig({
  testDir: 'test/browser',
  testMatch: '*.spec.ts',
  fullyParallel: true,
  workers: 2,
  timeout: 60_000,
  expect: { timeout: 15_000 },
  forbidOnly: true,
  reporter: 'list',
  use: {
    locale: 'it-IT',
    launchOptions: {
      executablePath: '/usr/bin/chromium',
      args: [
        '--headless',
        '--no-sandbox',
        '--disable-gpu',
        '--disable-quic',
        '--no-first-run',
        '--disable-background-networking',
        '--disable-component-update',
        '--disable-sync',
        // A name for this machine that the browser does not know as such,
        // for a page on plain HTTP elsewhere; the traffic stays on 127.0.0.1.
        '--host-resolver-rules=MAP tramella.test 127.0.0.1',
      ],
    },
  },
});
