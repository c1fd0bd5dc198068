// The page can be installed as an app: its manifest names it and points at
// icons that the server serves.
import { expect, test } from './fixtures';

test('the web app manifest and its icons are served', async ({ server, webPage }) => {
  const page = await webPage(server);
  const manifestUrl = new URL((await page.locator('link[rel="manifest"]').getAttribute('href')) ?? '', server.url);
  const manifest = await page.request.get(manifestUrl.href);
  expect(manifest.headers()['content-type']).toBe('application/manifest+json');
  const content = (await manifest.json()) as { name: string; start_url: string; display: string; icons: { src: string; sizes: string; type: string }[] };
  expect(content).toMatchObject({ name: 'Tramella', start_url: '/', display: 'standalone' });
  expect(content.icons.map(({ sizes }) => sizes)).toEqual(expect.arrayContaining(['192x192', '512x512']));
  for (const icon of content.icons) {
    const response = await page.request.get(new URL(icon.src, manifestUrl).href);
    expect(response.status(), icon.src).toBe(200);
    expect(response.headers()['content-type']).toBe(icon.type);
  }
});
