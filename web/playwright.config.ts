// The browser tests: Debian's chromium, never a downloaded browser, driving
// the page that a real Server serves (TRAMELLA_SERVER, set by CTest).
import { defineConfig } from '@playwright/test';

import { chromiumLaunch } from './test/browser/support/chromium';

export default defineConfig({
  testDir: 'test/browser',
  fullyParallel: true,
  workers: 2,
  timeout: 60_000,
  expect: { timeout: 15_000 },
  forbidOnly: true,
  reporter: 'list',
  use: { locale: 'it-IT', launchOptions: chromiumLaunch },
});
