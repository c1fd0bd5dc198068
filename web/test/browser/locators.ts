// The parts of the page as a person (or a screen reader) finds them: by
// role and accessible name, so that the tests hold the page to them.
import type { Locator, Page } from '@playwright/test';

export function publicLog(page: Page): Locator {
  return page.getByRole('log', { name: 'Chat pubblica' });
}

export function conversationLog(page: Page, peer: string): Locator {
  return page.getByRole('log', { name: `Conversazione con ${peer}` });
}

export function userItems(page: Page): Locator {
  return page.getByRole('list', { name: 'Utenti connessi' }).getByRole('listitem');
}

export function userButton(page: Page, name: string): Locator {
  return page.getByRole('list', { name: 'Utenti connessi' }).getByRole('button', { name, exact: true });
}

export function conversationTab(page: Page, name: string): Locator {
  return page.getByRole('navigation', { name: 'Conversazioni' }).getByRole('button', { name, exact: true });
}

// The line of a log that holds this text.
export function lineWith(log: Locator, text: string): Locator {
  return log.locator('.line').filter({ hasText: text });
}

export function messageField(page: Page): Locator {
  return page.getByLabel('Messaggio', { exact: true });
}

export async function send(page: Page, text: string): Promise<void> {
  await messageField(page).fill(text);
  await page.getByRole('button', { name: 'Invia' }).click();
}

// A log's public lines and grey marks in order, each as its text.
export function publicEntries(page: Page): Locator {
  return publicLog(page).locator('.history-mark, .kind-chat .line-text');
}

// The bodies of a log's public lines, in order.
export function publicLines(page: Page): Locator {
  return publicLog(page).locator('.kind-chat .line-text');
}

// The join form's password field.
export function passwordField(page: Page): Locator {
  return page.getByLabel('Password (solo per un nome protetto)');
}

export function protectDialog(page: Page): Locator {
  return page.getByRole('dialog', { name: 'Proteggi il nome' });
}
