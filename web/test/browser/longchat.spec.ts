// A long chat: the log keeps only its last lines in the page, so that each
// new line costs the same after ten thousand as after ten.
import { expect, test } from './fixtures';
import { publicLog } from './locators';

const Lines = 10_000;
const MaxLinesShown = 500;

test('a log of 10,000 lines keeps only its last lines in the page', async ({ startServer, webUser, tcpUser }) => {
  const server = await startServer({ extra: ['--flood-rate', '0'] });
  const anna = await webUser('anna', server);
  const carla = await tcpUser('carla', server);
  for (let line = 1; line <= Lines; ++line) carla.sendPacket('Chat', 'All', `riga${line}`);

  const log = publicLog(anna);
  await expect(log.locator('.line').last()).toContainText(`riga${Lines}`, { timeout: 60_000 });
  expect(await log.locator('.line').count()).toBeLessThanOrEqual(MaxLinesShown);
  await expect(log.getByText(`riga${Lines - MaxLinesShown + 2}`, { exact: true })).toBeVisible();
  await expect(log.getByText('riga1', { exact: true })).toHaveCount(0);
  // The newest line is in view.
  await expect(log.getByText(`riga${Lines}`, { exact: true })).toBeInViewport();
});
