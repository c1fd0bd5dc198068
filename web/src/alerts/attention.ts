// Telling the user of lines that arrive while the page is not in front: the
// count of them in the tab's title, "(3) Tramella", and a notification for
// a private message or a line that names the user, once the user allowed
// notifications. Bringing the page to front clears the count. While the
// user is busy the title stays as it is and nothing is notified; the count
// still grows, and shows once the user is no longer busy.
import type { ChatLine } from '../chat/chatline';
import { plainText } from '../chat/markup';
import { namesUser } from '../chat/mention';

// As much of a line as a notification shows, as on the desktop.
const NotificationChars = 100;

function inFront(): boolean {
  return document.visibilityState === 'visible' && document.hasFocus();
}

function shortened(text: string): string {
  const characters = [...text];
  return characters.length > NotificationChars ? `${characters.slice(0, NotificationChars).join('')}…` : text;
}

export class Attention {
  private unread = 0;
  private silenced = false;
  private readonly title = document.title;

  // `open` brings a conversation into view when its notification is clicked.
  constructor(private readonly open: (conversation: string) => void) {
    const refresh = (): void => {
      if (this.unread > 0 && inFront()) this.setUnread(0);
    };
    addEventListener('focus', refresh);
    document.addEventListener('visibilitychange', refresh);
  }

  lineArrived(line: ChatLine, me: string): void {
    if (line.outgoing || (line.kind !== 'chat' && line.kind !== 'private') || inFront()) return;
    this.setUnread(this.unread + 1);
    const text = plainText(line.body);
    if (!this.silenced && (line.kind === 'private' || namesUser(text, me))) this.notify(line, text);
  }

  setSilenced(silenced: boolean): void {
    this.silenced = silenced;
    this.setUnread(this.unread);
  }

  private setUnread(unread: number): void {
    this.unread = unread;
    document.title = unread > 0 && !this.silenced ? `(${unread}) ${this.title}` : this.title;
  }

  private notify(line: ChatLine, text: string): void {
    if (!isSecureContext || !('Notification' in window) || Notification.permission !== 'granted') return;
    const title = line.kind === 'private' ? `Messaggio privato da ${line.sender}` : `${line.sender} nella chat pubblica`;
    const notification = new Notification(title, { body: shortened(text), tag: line.conversation || 'chat', icon: 'icon-192.png' });
    notification.addEventListener('click', () => {
      focus();
      this.open(line.conversation);
      notification.close();
    });
  }
}
