// The connected users, in the server's order: every other user is a button
// that opens a conversation with them. Items that stay are left in place,
// so that the list refreshing every second never takes the keyboard focus.
import { element } from './dom';

export class UserListView {
  private readonly items = new Map<string, HTMLLIElement>();

  constructor(
    private readonly list: HTMLUListElement,
    private readonly choose: (name: string) => void,
  ) {}

  get count(): number {
    return this.items.size;
  }

  clear(): void {
    this.items.clear();
    this.list.replaceChildren();
  }

  update(names: readonly string[], me: string): void {
    const wanted = new Set(names);
    for (const [name, item] of this.items) {
      if (!wanted.has(name)) {
        item.remove();
        this.items.delete(name);
      }
    }
    names.forEach((name, position) => {
      const item = this.items.get(name) ?? this.create(name, me);
      this.items.set(name, item);
      if (this.list.children[position] !== item) this.list.insertBefore(item, this.list.children[position] ?? null);
    });
  }

  private create(name: string, me: string): HTMLLIElement {
    if (name === me) return element('li', { class: 'me', title: 'Tu' }, name);
    const button = element('button', { type: 'button' }, name);
    button.addEventListener('click', () => this.choose(name));
    return element('li', {}, button);
  }
}
