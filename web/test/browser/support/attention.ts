// What a page does to call for the user: whether it is in front, and the
// notifications it raises.
import { expect, type Page } from '@playwright/test';

import { join } from '../fixtures';

// Another page of the same browser comes to the front and takes the focus
// from this one, as another tab or window would.
export async function putBehind(page: Page): Promise<void> {
  const devtools = await page.context().newCDPSession(page);
  await devtools.send('Emulation.setFocusEmulationEnabled', { enabled: false });
  await (await page.context().newPage()).bringToFront();
  await expect.poll(() => page.evaluate(() => document.hasFocus())).toBe(false);
}

// Joins as `name` on a page loaded again, where notifications are allowed
// (the context's permission) and each one the page raises is noted as it
// goes to the browser, as "title: body".
export async function joinNotified(page: Page, name: string): Promise<void> {
  await page.addInitScript(() => {
    const shown: string[] = [];
    Object.assign(window, { shownNotifications: shown });
    window.Notification = class extends Notification {
      constructor(title: string, options?: NotificationOptions) {
        super(title, options);
        shown.push(`${title}: ${options?.body ?? ''}`);
      }
    };
  });
  await page.reload();
  await join(page, name);
  await expect(page.getByText('Notifiche attive.')).toBeVisible();
}

export function notificationsShown(page: Page): Promise<string[]> {
  return page.evaluate(() => (window as unknown as { shownNotifications: string[] }).shownNotifications);
}
