// The page as a whole: the join form, then the conversations, the user list
// and the message field, driven by the server link. The history puts the
// lines of earlier visits above each conversation and keeps the new ones;
// the scrollback adds the public lines said while the user was away. A
// protected name's password is asked for in the join form; the name can be
// protected from the chat once the server offers it. Where the server tells
// the users' states, the header sets the user's own and the list shows all.
import { Attention } from './alerts/attention';
import { type ChatLine, PublicChat } from './chat/chatline';
import { bodyOfEntry } from './chat/entry';
import { type NumberedChatLine, Scrollback, type ScrollbackListener } from './net/scrollback';
import { ServerLink, type ServerLinkListener } from './net/serverlink';
import { PresenceSession } from './presence/presencesession';
import { readCommaText } from './protocol/commatext';
import { Extension } from './protocol/extensions';
import type { Presence } from './protocol/presence';
import { Command, Everyone, ServerName } from './protocol/words';
import { History } from './store/history';
import { rememberProtection } from './store/protectednames';
import { Composer } from './views/composer';
import { ConversationsView } from './views/conversations';
import { byId } from './views/dom';
import { EmoticonPicker } from './views/emoticonpicker';
import { JoinForm, PasswordPrompt } from './views/joinform';
import { showNotificationSetting } from './views/notificationsetting';
import { ProtectDialog } from './views/protectdialog';
import { UserListView } from './views/userlist';

// Lines of earlier visits shown above each conversation.
const HistoryLinesShown = 100;

function webSocketUrl(): string {
  return `${location.protocol === 'https:' ? 'wss' : 'ws'}://${location.host}/ws`;
}

// Conversation lines, which the history keeps; notices are of the moment.
function isKept(line: ChatLine): boolean {
  return line.kind === 'chat' || line.kind === 'private';
}

function seconds(count: number): string {
  return count === 1 ? '1 secondo' : `${count} secondi`;
}

export class ChatApp implements ServerLinkListener, ScrollbackListener {
  private readonly scrollback = new Scrollback((extras) => this.link.send(Extension.Cronologia, ServerName, '', extras), this);
  private readonly link = new ServerLink(webSocketUrl(), this, this.scrollback);
  private readonly status = byId('status', HTMLElement);
  private readonly chat = byId('chat', HTMLElement);
  private readonly usersToggle = byId('users-toggle', HTMLButtonElement);
  private readonly joinForm = new JoinForm(
    byId('join', HTMLElement),
    byId('join-name', HTMLInputElement),
    byId('join-password', HTMLInputElement),
    byId('join-error', HTMLElement),
    (name, password) => void this.join(name, password),
  );
  private readonly protectDialog = new ProtectDialog(this.link);
  private readonly composer = new Composer(byId('composer', HTMLFormElement), byId('message', HTMLTextAreaElement), (text) =>
    this.send(text),
  );
  private readonly conversations = new ConversationsView(
    byId('conversation-tabs', HTMLElement),
    byId('conversation-logs', HTMLElement),
    (key) => this.composer.setPlaceholder(key === PublicChat ? 'Messaggio a tutti' : `Messaggio per ${key}`),
  );
  private readonly users = new UserListView(byId('users', HTMLUListElement), (name) => this.openConversation(name));
  private readonly attention = new Attention((key) => this.conversations.show(key));
  private readonly presence = new PresenceSession({
    say: (presence) => this.link.sayPresence(presence),
    busy: (busy) => this.attention.setSilenced(busy),
  });
  private history: History | null = null;
  private inChat = false;

  constructor() {
    new EmoticonPicker(byId('emoticon-toggle', HTMLButtonElement), byId('emoticon-picker', HTMLElement), (code) =>
      this.composer.insert(code),
    );
    showNotificationSetting(byId('notifications', HTMLElement));
    byId('clear-history', HTMLButtonElement).addEventListener('click', () => void this.clearHistory());
    byId('leave', HTMLButtonElement).addEventListener('click', () => this.link.disconnect());
    this.usersToggle.addEventListener('click', () => this.showUsers(!this.chat.classList.contains('users-open')));
    byId('side', HTMLElement).addEventListener('keydown', (event) => {
      if (event.key !== 'Escape' || !this.chat.classList.contains('users-open')) return;
      this.showUsers(false);
      this.usersToggle.focus();
    });
    this.joinForm.show();
  }

  registered(): void {
    this.setStatus(`Connesso come ${this.link.userName}.`);
    rememberProtection(this.link.userName, this.link.nameProtected);
    if (this.inChat) return;
    this.inChat = true;
    this.joinForm.hide();
    this.chat.hidden = false;
    this.usersToggle.hidden = false;
    this.composer.focus();
    void this.showHistory();
  }

  userList(commaText: string): void {
    this.users.update(readCommaText(commaText), this.link.userName);
    this.usersToggle.textContent = `Utenti (${this.users.count})`;
  }

  line(line: ChatLine): void {
    this.conversations.append(line);
    if (isKept(line)) this.history?.add(line);
    this.attention.lineArrived(line, this.link.userName);
  }

  granted(protectedNames: boolean, presence: boolean): void {
    this.protectDialog.offer(protectedNames);
    this.users.showStates(presence);
    this.presence.offer(presence);
  }

  userStates(states: ReadonlyMap<string, Presence>): void {
    for (const [name, presence] of states) this.users.setState(name, presence);
  }

  userStateChanged(name: string, presence: Presence): void {
    this.users.setState(name, presence);
  }

  passwordNeeded(): void {
    rememberProtection(this.link.userName, true);
    this.leaveChat(PasswordPrompt);
  }

  protectionAnswered(done: boolean, sentence: string): void {
    rememberProtection(this.link.userName, this.link.nameProtected);
    this.protectDialog.answered(done, sentence);
  }

  // Old news: shown and kept, but they call for no attention.
  replayed(lines: readonly NumberedChatLine[], missed: boolean): void {
    this.conversations.showReplay(lines, missed);
    for (const line of lines) this.history?.add(line);
  }

  startedOver(): void {
    void this.history?.forgetServerIds();
  }

  refused(reason: string): void {
    if (this.link.nameProtected) rememberProtection(this.link.userName, true);
    this.leaveChat(reason);
  }

  failed(): void {
    this.leaveChat('Impossibile collegarsi al server.');
  }

  closed(): void {
    this.leaveChat();
  }

  // Until the server grants it again, the name cannot be protected.
  lost(retryInS: number): void {
    this.protectDialog.offer(false);
    this.setStatus(`Collegamento con il server interrotto. Nuovo tentativo fra ${seconds(retryInS)}…`);
  }

  retrying(): void {
    this.setStatus('Nuovo tentativo di collegamento…');
  }

  // A new session; the password the server waits for goes on the link that asked.
  private async join(name: string, password: string): Promise<void> {
    const answering = this.link.awaitsPassword && name === this.link.userName;
    if (answering && !password) return this.joinForm.show(PasswordPrompt);
    this.setStatus('Collegamento in corso…');
    this.conversations.reset();
    this.users.clear();
    this.presence.start(name);
    this.history?.close();
    this.history = await History.open(name);
    this.scrollback.reset(this.history?.newestServerId ?? 0);
    if (answering) this.link.answerPassword(password);
    else this.link.connect(name, password);
  }

  private leaveChat(reason = ''): void {
    this.inChat = false;
    this.chat.hidden = true;
    this.usersToggle.hidden = true;
    this.showUsers(false);
    this.protectDialog.offer(false);
    this.presence.offer(false);
    this.setStatus('');
    this.joinForm.show(reason);
  }

  private async showHistory(): Promise<void> {
    const recent = (await this.history?.recent(HistoryLinesShown)) ?? new Map<string, ChatLine[]>();
    for (const [key, lines] of recent) this.conversations.showHistory(key, lines);
  }

  private async clearHistory(): Promise<void> {
    await this.history?.clear();
    this.conversations.clear();
  }

  private send(text: string): boolean {
    const to = this.conversations.active;
    const isPublic = to === PublicChat;
    const recipient = isPublic ? Everyone : to;
    const body = bodyOfEntry(text);
    const line: ChatLine = { conversation: to, kind: 'private', sender: this.link.userName, recipient, body, time: Date.now(), outgoing: true };
    if (!this.link.isOpen) {
      this.conversations.append({ ...line, kind: 'undelivered', body: '' });
      return false;
    }
    const error = this.link.send(isPublic ? Command.Chat : Command.Messaggio, recipient, body);
    if (error) {
      this.setStatus(error);
      return false;
    }
    // The server echoes a public line to everyone, the sender too; a private one only to its recipient.
    if (!isPublic) this.line(line);
    return true;
  }

  private openConversation(name: string): void {
    this.showUsers(false);
    this.conversations.show(name);
    this.composer.focus();
  }

  // Where the screen is narrow the user list folds away behind its button.
  private showUsers(open: boolean): void {
    this.chat.classList.toggle('users-open', open);
    this.usersToggle.setAttribute('aria-expanded', String(open));
  }

  private setStatus(text: string): void {
    this.status.textContent = text;
  }
}
