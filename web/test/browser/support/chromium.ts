// How the tests and the screenshots start Debian's chromium: never a
// browser of Playwright's own, nothing reaching out on its own.
import type { LaunchOptions } from '@playwright/test';

export const chromiumLaunch: LaunchOptions = {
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
    // A name for this machine that the browser does not know as such, for
    // a page on plain HTTP elsewhere; the traffic stays on 127.0.0.1.
    '--host-resolver-rules=MAP tramella.test 127.0.0.1',
  ],
};
