// Desktop users write markup in their lines: the page keeps the formatting
// and nothing that runs, loads or asks for anything.
import { expect, test } from './fixtures';
import { lineWith, publicLog } from './locators';
import { SpyServer } from './support/spyserver';

// Comma text written by hand: every item quoted, inner quotes doubled.
function commaText(items: string[]): string {
  return items.map((item) => `"${item.replaceAll('"', '""')}"`).join(',');
}

test('hostile markup from a TCP user is inert', async ({ server, webUser, tcpUser }) => {
  const spy = await SpyServer.start();
  const anna = await webUser('anna', server);
  const carla = await tcpUser('carla', server);
  const dialogs: string[] = [];
  anna.on('dialog', (dialog) => {
    dialogs.push(dialog.message());
    void dialog.dismiss();
  });
  const elsewhere: string[] = [];
  anna.on('request', (request) => {
    if (!request.url().startsWith(server.url)) elsewhere.push(request.url());
  });

  const at = spy.origin;
  carla.sendPacket('Chat', 'All', commaText([
    `<img src="${at}/img" onerror="alert('img')">`,
    `<script>alert('script')</script>`,
    `<iframe src="${at}/iframe"></iframe><iframe srcdoc="<script>parent.alert('srcdoc')</script>"></iframe>`,
    `<svg onload="alert('svg')"><image href="${at}/svg"></image></svg>`,
    `<a href="javascript:alert('link')">premi qui</a>`,
    `<div style="background-image: url(${at}/style)">con stile</div>`,
    `<link rel="stylesheet" href="${at}/link"><style>@import url(${at}/import);</style>`,
    `<object data="${at}/object"></object><embed src="${at}/embed">`,
    `<form action="${at}/form"><input name="campo" autofocus onfocus="alert('focus')"><button>manda</button></form>`,
    `<video src="${at}/video" autoplay></video><audio src="${at}/audio" autoplay></audio>`,
    `<meta http-equiv="refresh" content="0; url=${at}/meta"><base href="${at}/">`,
    `<details open ontoggle="alert('details')">dettagli</details>`,
    `<b>grassetto</b> e <a href="https://example.invalid/pagina">un collegamento</a>`,
  ]));
  carla.sendPacket('Chat', 'All', '"fine"');

  const log = publicLog(anna);
  await expect(lineWith(log, 'fine')).toBeVisible();
  await lineWith(log, 'premi qui').getByText('premi qui').click();

  // Text formatting stays; a link keeps a web address only, and opens apart.
  await expect(log.locator('b', { hasText: 'grassetto' })).toBeVisible();
  await expect(log.getByRole('link', { name: 'un collegamento' })).toHaveAttribute('rel', 'noopener noreferrer');
  await expect(log.locator('a:not([href^="https:"])[href]')).toHaveCount(0);
  // Nothing that runs, loads, styles or asks for input is left.
  await expect(
    log.locator('script, iframe, svg, object, embed, form, input, button, video, audio, link, style, meta, base, details, img:not(.emoticon), [style]'),
  ).toHaveCount(0);
  const handlers = await log.evaluate((root) =>
    [...root.querySelectorAll('*')].flatMap((element) => element.getAttributeNames().filter((name) => name.startsWith('on'))),
  );
  expect(handlers).toEqual([]);
  expect(dialogs).toEqual([]);
  expect(elsewhere).toEqual([]);
  expect(spy.requests).toEqual([]);
  await spy.stop();
});
