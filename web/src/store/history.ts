// The conversations kept in the browser's IndexedDB, by user name, with
// the newest server id of the public lines held. Lines are written in
// batches, one transaction for all that arrived together, so that a burst
// of lines costs a few writes; the newest id goes in the same transaction,
// so that it never names a line that was not kept. A public line the server
// numbered is kept once, however often it comes.
import type { ChatLine } from '../chat/chatline';
import { ByConversation, ByServerId, Lines, NewestServerIds, openDatabase, ownedBy, resultOf, walk } from './database';

interface StoredLine extends ChatLine {
  owner: string;
}

function withoutOwner({ owner: _owner, ...line }: StoredLine): ChatLine {
  return line;
}

export class History {
  private queue: StoredLine[] = [];
  private newestIdQueued = false;

  // Lines still queued when the page goes are written on the way out.
  private readonly flushOnLeaving = (): void => this.flush();

  private constructor(
    private readonly database: IDBDatabase,
    private readonly owner: string,
    // The newest server id of the lines held, 0 when none.
    private newestId: number,
  ) {
    addEventListener('pagehide', this.flushOnLeaving);
  }

  // The history of this user name; null where the browser keeps none
  // (storage turned off), and the chat goes on without it.
  static async open(owner: string): Promise<History | null> {
    try {
      const database = await openDatabase();
      const newestId = await resultOf(database.transaction(NewestServerIds).objectStore(NewestServerIds).get(owner));
      return new History(database, owner, typeof newestId === 'number' ? newestId : 0);
    } catch {
      return null;
    }
  }

  get newestServerId(): number {
    return this.newestId;
  }

  add(line: ChatLine): void {
    if (this.queue.length === 0) setTimeout(() => this.flush());
    this.queue.push({ ...line, owner: this.owner });
    if (line.serverId !== undefined && line.serverId > this.newestId) {
      this.newestId = line.serverId;
      this.newestIdQueued = true;
    }
  }

  // The last `limit` lines of each conversation, oldest first, by conversation.
  async recent(limit: number): Promise<Map<string, ChatLine[]>> {
    const index = this.database.transaction(Lines).objectStore(Lines).index(ByConversation);
    const conversations: string[] = [];
    await walk(index.openKeyCursor(ownedBy(this.owner), 'nextunique'), (position) => {
      conversations.push((position.key as [string, string])[1]);
    });
    const recent = new Map<string, ChatLine[]>();
    for (const conversation of conversations) {
      const lines: ChatLine[] = [];
      await walk(index.openCursor(IDBKeyRange.only([this.owner, conversation]), 'prev'), (position) => {
        lines.unshift(withoutOwner(position.value as StoredLine));
        return lines.length < limit;
      });
      recent.set(conversation, lines);
    }
    return recent;
  }

  // Writes what is queued and lets the database go, for another name's history.
  close(): void {
    this.flush();
    removeEventListener('pagehide', this.flushOnLeaving);
    this.database.close();
  }

  // Empties the conversations; the newest server id stays, so that the
  // server does not send again what was cleared.
  async clear(): Promise<void> {
    this.flush();
    const index = this.database.transaction(Lines, 'readwrite').objectStore(Lines).index(ByConversation);
    await walk(index.openKeyCursor(ownedBy(this.owner)), (position) => {
      index.objectStore.delete(position.primaryKey);
    });
  }

  // The server numbers its lines anew: the ids held stand for nothing there now.
  async forgetServerIds(): Promise<void> {
    this.flush();
    this.newestId = 0;
    const transaction = this.database.transaction([Lines, NewestServerIds], 'readwrite');
    transaction.objectStore(NewestServerIds).delete(this.owner);
    await walk(transaction.objectStore(Lines).index(ByServerId).openCursor(ownedBy(this.owner)), (position) => {
      const { serverId: _serverId, ...line } = position.value as StoredLine;
      position.update(line);
    });
  }

  // Another page of this name may have kept a newer one meanwhile.
  private keepNewestId(newestIds: IDBObjectStore): void {
    const newestId = this.newestId;
    const held = newestIds.get(this.owner);
    held.onsuccess = () => newestIds.put(Math.max(Number(held.result) || 0, newestId), this.owner);
  }

  private flush(): void {
    if (this.queue.length === 0) return;
    const transaction = this.database.transaction([Lines, NewestServerIds], 'readwrite');
    const lines = transaction.objectStore(Lines);
    // A line held already by its server id is refused by the index, and the others are kept all the same.
    for (const line of this.queue) lines.add(line).onerror = (event) => event.preventDefault();
    if (this.newestIdQueued) this.keepNewestId(transaction.objectStore(NewestServerIds));
    this.queue = [];
    this.newestIdQueued = false;
  }
}
