// The conversations: the public chat and one per user written to or heard
// from, each a tab over its own log. A line for a conversation not in view
// marks its tab with the count of unread lines.
import { type ChatLine, PublicChat } from '../chat/chatline';
import { element } from './dom';
import { LogView } from './logview';

interface Conversation {
  log: LogView;
  // The tab and, for a private conversation, its close button.
  item: HTMLElement;
  tab: HTMLButtonElement;
  badge: HTMLElement;
  count: HTMLElement;
  unread: number;
}

export class ConversationsView {
  private readonly conversations = new Map<string, Conversation>();
  private activeKey = PublicChat;

  constructor(
    private readonly tabs: HTMLElement,
    private readonly logs: HTMLElement,
    // Told each time another conversation comes into view.
    private readonly shown: (key: string) => void,
  ) {
    this.show(PublicChat);
  }

  get active(): string {
    return this.activeKey;
  }

  append(line: ChatLine): void {
    const conversation = this.open(line.conversation);
    conversation.log.append(line);
    if (line.conversation !== this.activeKey && !line.outgoing) this.setUnread(conversation, conversation.unread + 1);
  }

  showHistory(key: string, lines: readonly ChatLine[]): void {
    this.open(key).log.showHistory(lines);
  }

  showReplay(lines: readonly ChatLine[], missed: boolean): void {
    this.open(PublicChat).log.showReplay(lines, missed);
  }

  clear(): void {
    for (const conversation of this.conversations.values()) conversation.log.clear();
  }

  // For a new session: the public chat alone, empty.
  reset(): void {
    for (const [key, conversation] of this.conversations) {
      if (key === PublicChat) continue;
      conversation.item.remove();
      conversation.log.element.remove();
      this.conversations.delete(key);
    }
    this.clear();
    this.show(PublicChat);
  }

  // Its tab in the bar, without bringing it into view.
  private open(key: string): Conversation {
    let conversation = this.conversations.get(key);
    if (!conversation) {
      conversation = this.create(key);
      this.conversations.set(key, conversation);
    }
    conversation.item.hidden = false;
    return conversation;
  }

  show(key: string): void {
    const shown = this.open(key);
    for (const conversation of this.conversations.values()) {
      const active = conversation === shown;
      conversation.log.element.hidden = !active;
      if (active) conversation.tab.setAttribute('aria-current', 'true');
      else conversation.tab.removeAttribute('aria-current');
    }
    this.activeKey = key;
    this.setUnread(shown, 0);
    shown.log.scrollToEndSoon();
    this.shown(key);
  }

  private close(key: string): void {
    const conversation = this.conversations.get(key);
    if (!conversation) return;
    conversation.item.hidden = true;
    if (key === this.activeKey) this.show(PublicChat);
  }

  private create(key: string): Conversation {
    const isPublic = key === PublicChat;
    const log = new LogView(isPublic ? 'Chat pubblica' : `Conversazione con ${key}`);
    log.element.hidden = true;
    const count = element('span', { class: 'unread-count' });
    const badge = element('span', { class: 'unread', hidden: '' }, element('span', { class: 'sr-only' }, ' non letti: '), count);
    const tab = element('button', { type: 'button', class: 'tab' }, isPublic ? 'Chat pubblica' : key, badge);
    tab.addEventListener('click', () => this.show(key));
    const item = element('div', { class: 'tab-item' }, tab);
    if (!isPublic) {
      const close = element('button', { type: 'button', class: 'tab-close', 'aria-label': `Chiudi la conversazione con ${key}` }, '×');
      close.addEventListener('click', () => this.close(key));
      item.append(close);
    }
    this.tabs.append(item);
    this.logs.append(log.element);
    return { log, item, tab, badge, count, unread: 0 };
  }

  private setUnread(conversation: Conversation, unread: number): void {
    conversation.unread = unread;
    conversation.count.textContent = String(unread);
    conversation.badge.hidden = unread === 0;
  }
}
