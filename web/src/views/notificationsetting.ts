// Where the user turns notifications on, or reads why they are off: the
// browser offers them only to pages on HTTPS or on this machine.
import { element } from './dom';

export function showNotificationSetting(place: HTMLElement): void {
  const note = (text: string): void => place.replaceChildren(text);
  if (!isSecureContext) {
    note('Notifiche disattivate: il browser le consente solo alle pagine in HTTPS o su localhost.');
  } else if (!('Notification' in window)) {
    note('Notifiche non disponibili in questo browser.');
  } else if (Notification.permission === 'denied') {
    note('Notifiche bloccate nelle impostazioni del browser.');
  } else if (Notification.permission === 'granted') {
    note('Notifiche attive.');
  } else {
    const button = element('button', { type: 'button' }, 'Attiva notifiche');
    button.addEventListener('click', () => void Notification.requestPermission().then(() => showNotificationSetting(place)));
    place.replaceChildren(button);
  }
}
