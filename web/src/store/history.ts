// The conversations kept in the browser's IndexedDB, which the browser
// keeps apart for each server (origin); within it, apart for each user name.
// Lines are written in batches, one transaction for all that arrived
// together, so that a burst of lines costs a few writes.
import type { ChatLine } from '../chat/chatline';

const DatabaseName = 'tramella';
const Lines = 'lines';
const ByConversation = 'byConversation';

interface StoredLine extends ChatLine {
  owner: string;
}

function openDatabase(): Promise<IDBDatabase> {
  return new Promise((resolve, reject) => {
    const request = indexedDB.open(DatabaseName, 1);
    request.onupgradeneeded = () => {
      const store = request.result.createObjectStore(Lines, { autoIncrement: true });
      store.createIndex(ByConversation, ['owner', 'conversation']);
    };
    request.onsuccess = () => resolve(request.result);
    request.onerror = () => reject(request.error);
  });
}

function withoutOwner({ owner: _owner, ...line }: StoredLine): ChatLine {
  return line;
}

export class History {
  private queue: StoredLine[] = [];

  // Lines still queued when the page goes are written on the way out.
  private readonly flushOnLeaving = (): void => this.flush();

  private constructor(
    private readonly database: IDBDatabase,
    private readonly owner: string,
  ) {
    addEventListener('pagehide', this.flushOnLeaving);
  }

  // The history of this user name; null where the browser keeps none
  // (storage turned off), and the chat goes on without it.
  static async open(owner: string): Promise<History | null> {
    try {
      return new History(await openDatabase(), owner);
    } catch {
      return null;
    }
  }

  add(line: ChatLine): void {
    if (this.queue.length === 0) setTimeout(() => this.flush());
    this.queue.push({ ...line, owner: this.owner });
  }

  // The last `limit` lines of each conversation, oldest first, by conversation.
  async recent(limit: number): Promise<Map<string, ChatLine[]>> {
    const index = this.database.transaction(Lines).objectStore(Lines).index(ByConversation);
    const conversations = await this.conversations(index);
    const recent = new Map<string, ChatLine[]>();
    for (const conversation of conversations) {
      const lines: ChatLine[] = [];
      const cursor = index.openCursor(IDBKeyRange.only([this.owner, conversation]), 'prev');
      await new Promise<void>((resolve, reject) => {
        cursor.onerror = () => reject(cursor.error);
        cursor.onsuccess = () => {
          const position = cursor.result;
          if (!position || lines.length === limit) return resolve();
          lines.unshift(withoutOwner(position.value as StoredLine));
          position.continue();
        };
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

  async clear(): Promise<void> {
    this.queue = [];
    const index = this.database.transaction(Lines, 'readwrite').objectStore(Lines).index(ByConversation);
    const cursor = index.openKeyCursor(IDBKeyRange.bound([this.owner], [this.owner, []]));
    await new Promise<void>((resolve, reject) => {
      cursor.onerror = () => reject(cursor.error);
      cursor.onsuccess = () => {
        const position = cursor.result;
        if (!position) return resolve();
        index.objectStore.delete(position.primaryKey);
        position.continue();
      };
    });
  }

  private conversations(index: IDBIndex): Promise<string[]> {
    const keys: string[] = [];
    const cursor = index.openKeyCursor(IDBKeyRange.bound([this.owner], [this.owner, []]), 'nextunique');
    return new Promise((resolve, reject) => {
      cursor.onerror = () => reject(cursor.error);
      cursor.onsuccess = () => {
        const position = cursor.result;
        if (!position) return resolve(keys);
        keys.push((position.key as [string, string])[1]);
        position.continue();
      };
    });
  }

  private flush(): void {
    if (this.queue.length === 0) return;
    const store = this.database.transaction(Lines, 'readwrite').objectStore(Lines);
    for (const line of this.queue) store.add(line);
    this.queue = [];
  }
}
