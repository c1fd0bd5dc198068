import type { Page } from '@playwright/test';

// Every text frame the page sends on its sockets from now on.
export function framesSent(page: Page): string[] {
  const sent: string[] = [];
  page.on('websocket', (socket) => socket.on('framesent', (frame) => sent.push(frame.payload.toString())));
  return sent;
}
