// A phone's screen, light and dark: nothing scrolls sideways, the user list
// folds away behind its button, and every control is big enough to touch.
import { expect, test } from './fixtures';
import { conversationLog, publicLog, userButton, userItems } from './locators';

const phone = { viewport: { width: 360, height: 640 }, isMobile: true, hasTouch: true };

// Relative luminance of a computed "rgb(r, g, b)" colour, 0 (black) to 1 (white).
function luminance(colour: string): number {
  const [r = 0, g = 0, b = 0] = (colour.match(/\d+(\.\d+)?/g) ?? []).map(Number);
  return (0.2126 * r + 0.7152 * g + 0.0722 * b) / 255;
}

const schemes: [scheme: 'light' | 'dark', isLight: boolean][] = [
  ['light', true],
  ['dark', false],
];

for (const [scheme, isLight] of schemes) {
  test(`a phone-sized page, ${scheme}, is usable without scrolling sideways`, async ({ server, webUser, tcpUser }) => {
    const anna = await webUser('anna', server, { ...phone, colorScheme: scheme });
    const carla = await tcpUser('carla', server);
    carla.sendPacket('Chat', 'All', `"${'lunghissima'.repeat(40)}",https://example.invalid/${'percorso/'.repeat(20)}`);
    await expect(publicLog(anna)).toContainText('lunghissima');

    const sideways = await anna.evaluate(() =>
      [document.documentElement, document.body, ...document.querySelectorAll<HTMLElement>('.log, .tabs, .composer')]
        .filter((element) => element.scrollWidth > element.clientWidth)
        .map((element) => element.className || element.tagName),
    );
    expect(sideways).toEqual([]);

    const background = await anna.evaluate(() => getComputedStyle(document.body).backgroundColor);
    expect(luminance(background) > 0.5).toBe(isLight);

    // The user list is folded away until its button opens it.
    await expect(userItems(anna)).toHaveCount(0);
    await anna.getByRole('button', { name: 'Utenti (2)' }).tap();
    await expect(userItems(anna)).toHaveText(['anna', 'carla']);
    const small = await anna.evaluate(() =>
      [...document.querySelectorAll<HTMLElement>('button, input, textarea, [tabindex]')]
        .filter((control) => control.getClientRects().length > 0)
        .map((control) => ({ control: control.textContent?.trim() || control.getAttribute('aria-label') || control.id, box: control.getBoundingClientRect() }))
        .filter(({ box }) => box.width < 44 || box.height < 44)
        .map(({ control, box }) => `${control}: ${box.width}×${box.height}`),
    );
    expect(small).toEqual([]);

    await userButton(anna, 'carla').tap();
    await expect(conversationLog(anna, 'carla')).toBeVisible();
    await expect(userItems(anna)).toHaveCount(0);
  });
}
