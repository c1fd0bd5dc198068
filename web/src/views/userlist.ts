// The connected users, in the server's order: every other user is a button
// that opens a conversation with them. Items that stay are left in place,
// so that the list refreshing every second never takes the keyboard focus.
// Where the server tells the users' states, each has a dot of its state and,
// unless available, a line under the name ("Assente: In riunione"): the
// button's description, which a screen reader reads once, with the button;
// users who leave lose their state.
import { AvailablePresence, type Presence } from '../protocol/presence';
import { element } from './dom';
import { presenceDot, presenceNote } from './presencemarks';

interface UserItem {
  item: HTMLLIElement;
  dot: HTMLElement;
  note: HTMLElement;
}

export class UserListView {
  private readonly items = new Map<string, UserItem>();
  private readonly states = new Map<string, Presence>();
  private nextNoteId = 0;

  constructor(
    private readonly list: HTMLUListElement,
    private readonly choose: (name: string) => void,
  ) {}

  get count(): number {
    return this.items.size;
  }

  clear(): void {
    this.items.clear();
    this.states.clear();
    this.list.replaceChildren();
  }

  update(names: readonly string[], me: string): void {
    const wanted = new Set(names);
    for (const [name, user] of this.items) {
      if (!wanted.has(name)) {
        user.item.remove();
        this.items.delete(name);
      }
    }
    for (const name of this.states.keys()) if (!wanted.has(name)) this.states.delete(name);
    names.forEach((name, position) => {
      const user = this.items.get(name) ?? this.create(name, me);
      this.items.set(name, user);
      if (this.list.children[position] !== user.item) this.list.insertBefore(user.item, this.list.children[position] ?? null);
    });
  }

  // At each grant: whether the server tells states. Everyone is available
  // until it tells otherwise.
  showStates(shown: boolean): void {
    this.list.classList.toggle('with-presence', shown);
    this.states.clear();
    for (const user of this.items.values()) this.render(user, AvailablePresence);
  }

  setState(name: string, presence: Presence): void {
    this.states.set(name, presence);
    const user = this.items.get(name);
    if (user) this.render(user, presence);
  }

  private stateOf(name: string): Presence {
    return this.states.get(name) ?? AvailablePresence;
  }

  private create(name: string, me: string): UserItem {
    const dot = presenceDot();
    const note = element('span', { class: 'presence-note', id: `presence-note-${++this.nextNoteId}` });
    const label = element('span', { class: 'user-name' }, name);
    let item: HTMLLIElement;
    if (name === me) {
      item = element('li', { class: 'me', title: 'Tu' }, dot, label, note);
    } else {
      note.setAttribute('aria-hidden', 'true');
      const button = element('button', { type: 'button', 'aria-describedby': note.id }, dot, label);
      button.addEventListener('click', () => this.choose(name));
      item = element('li', {}, button, note);
    }
    const user = { item, dot, note };
    this.render(user, this.stateOf(name));
    return user;
  }

  private render({ dot, note }: UserItem, presence: Presence): void {
    dot.dataset['presence'] = presence.state;
    note.textContent = presenceNote(presence);
    note.hidden = note.textContent === '';
  }
}
