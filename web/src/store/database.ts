// The browser's IndexedDB database of the history, which the browser keeps
// apart for each server (origin), and its schema: each version's step runs
// once, on top of the earlier ones, so that the lines kept before stay.

const DatabaseName = 'tramella';

export const Lines = 'lines';
// Lines by [owner, conversation].
export const ByConversation = 'byConversation';
// Public lines by [owner, serverId], once each; lines without an id are not in it.
export const ByServerId = 'byServerId';
// The newest server id held, by owner: it outlives the lines it came with.
export const NewestServerIds = 'newestServerIds';

const versionSteps: ((database: IDBDatabase, upgrade: IDBTransaction) => void)[] = [
  (database) => database.createObjectStore(Lines, { autoIncrement: true }).createIndex(ByConversation, ['owner', 'conversation']),
  (database, upgrade) => {
    upgrade.objectStore(Lines).createIndex(ByServerId, ['owner', 'serverId'], { unique: true });
    database.createObjectStore(NewestServerIds);
  },
];

export function openDatabase(): Promise<IDBDatabase> {
  return new Promise((resolve, reject) => {
    const request = indexedDB.open(DatabaseName, versionSteps.length);
    request.onupgradeneeded = (event) => {
      const upgrade = request.transaction;
      if (!upgrade) return;
      for (const step of versionSteps.slice(event.oldVersion)) step(request.result, upgrade);
    };
    // A page of an earlier version, open in another tab, holds the upgrade back.
    request.onblocked = () => reject(new Error('the history is in use by an older page'));
    request.onsuccess = () => resolve(request.result);
    request.onerror = () => reject(request.error);
  });
}

// The result of a request, once it has come.
export function resultOf<T>(request: IDBRequest<T>): Promise<T> {
  return new Promise((resolve, reject) => {
    request.onsuccess = () => resolve(request.result);
    request.onerror = () => reject(request.error);
  });
}

// Visits each position of a cursor until it ends or `visit` returns false.
export function walk<C extends IDBCursor>(request: IDBRequest<C | null>, visit: (position: C) => boolean | void): Promise<void> {
  return new Promise((resolve, reject) => {
    request.onerror = () => reject(request.error);
    request.onsuccess = () => {
      const position = request.result;
      if (!position || visit(position) === false) return resolve();
      position.continue();
    };
  });
}

// Every key of an index that begins with `owner`.
export function ownedBy(owner: string): IDBKeyRange {
  return IDBKeyRange.bound([owner], [owner, []]);
}
