// A page's WebSocket that the test can cut, as a network failure would:
// Playwright relays every frame between the page and the real server, and
// closing the page's side closes the server's too.
import type { Page, WebSocketRoute } from '@playwright/test';

// Routes the page's sockets; the function returned cuts the latest one.
export async function cuttableSockets(page: Page): Promise<() => Promise<void>> {
  let latest: WebSocketRoute | undefined;
  await page.routeWebSocket(/\/ws$/, (socket) => {
    socket.connectToServer();
    latest = socket;
  });
  return async () => {
    await latest?.close();
  };
}
