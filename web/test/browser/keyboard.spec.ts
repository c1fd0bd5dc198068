// Everything from the keyboard: joining, writing, the emoticon picker, and
// opening a conversation from the user list.
import { expect, test } from './fixtures';
import { conversationLog, messageField, userButton } from './locators';

test('the page works from the keyboard alone', async ({ server, webPage, tcpUser }) => {
  const carla = await tcpUser('carla', server);
  const anna = await webPage(server);
  const keyboard = anna.keyboard;

  await expect(anna.getByLabel('Nome utente')).toBeFocused();
  await keyboard.type('anna');
  await keyboard.press('Enter');
  await expect(messageField(anna)).toBeFocused();

  await keyboard.type('ciao ');
  await keyboard.press('Tab');
  await expect(anna.getByRole('button', { name: 'Emoticon' })).toBeFocused();
  await keyboard.press('Enter');
  const choices = anna.getByRole('group', { name: 'Emoticon' }).getByRole('button');
  await expect(choices.first()).toBeFocused();
  await keyboard.press('Tab');
  await expect(choices.nth(1)).toBeFocused();
  await keyboard.press('Enter');
  await expect(messageField(anna)).toBeFocused();
  await expect(messageField(anna)).toHaveValue('ciao :help');
  await keyboard.press('Enter');
  await carla.received('17{%Chat|anna|All%}"ciao :help"');

  // Escape closes the picker and gives the focus back to its button.
  await keyboard.press('Tab');
  await keyboard.press('Enter');
  await expect(choices.first()).toBeFocused();
  await keyboard.press('Escape');
  await expect(anna.getByRole('group', { name: 'Emoticon' })).toBeHidden();
  await expect(anna.getByRole('button', { name: 'Emoticon' })).toBeFocused();

  // On to the user list, and a conversation with carla.
  const carlaButton = userButton(anna, 'carla');
  await expect(carlaButton).toBeVisible();
  for (let presses = 0; presses < 10 && !(await carlaButton.evaluate((button) => button === document.activeElement)); ++presses)
    await keyboard.press('Tab');
  await expect(carlaButton).toBeFocused();
  await keyboard.press('Enter');
  await expect(conversationLog(anna, 'carla')).toBeVisible();
  await expect(messageField(anna)).toBeFocused();
  await keyboard.type('a te');
  await keyboard.press('Enter');
  await carla.received('24{%Messaggio|anna|carla%}"a te"');
});
