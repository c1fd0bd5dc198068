// The public lines the server kept while this page was away (the
// "cronologia" extension), between the server link and the page. Once the
// server grants it, this asks for the lines after the newest id held (in the
// history, or shown since), or for the latest LatestLines when none is held,
// and hands the answer on at its end marker, before the live lines that
// follow it. Ids only grow, so each one is handed on once.
//
// A server whose newest id is below the one asked for has started its
// numbering over (its scrollback file was replaced): the ids held name other
// lines there, and its lines up to that newest one are asked for again.
import type { ChatLine } from '../chat/chatline';
import { afterRequest, latestRequest, type ReplayEnd } from '../protocol/extensions';

export const LatestLines = 50;

export type NumberedChatLine = ChatLine & { serverId: number };

export interface ScrollbackListener {
  // A live line.
  line(line: ChatLine): void;
  // An answer's lines, oldest first, and whether lines before them were dropped.
  replayed(lines: readonly NumberedChatLine[], missed: boolean): void;
  // The ids held so far stand for other lines on this server from now on.
  startedOver(): void;
}

// The answer awaited: the lines after `after`, up to `last`.
interface Request {
  after: number;
  last: number;
}

export class Scrollback {
  private newestId = 0;
  private request: Request | null = null;
  private answer: NumberedChatLine[] = [];

  constructor(
    // Sends a Cronologia request with these Extra fields.
    private readonly ask: (extras: readonly string[]) => void,
    private readonly listener: ScrollbackListener,
  ) {}

  // For a session under another name: the newest id its history holds.
  reset(newestId: number): void {
    this.newestId = newestId;
    this.request = null;
    this.answer = [];
  }

  // The server granted the scrollback; this is the first packet after the grant.
  granted(): void {
    const request = { after: this.newestId, last: Infinity };
    this.send(this.newestId > 0 ? afterRequest(this.newestId) : latestRequest(LatestLines), request);
  }

  take(line: NumberedChatLine, replayed: boolean): void {
    if (replayed) {
      this.collect(line);
    } else if (line.serverId > this.newestId) {
      this.newestId = line.serverId;
      this.listener.line(line);
    }
  }

  ended(end: ReplayEnd): void {
    const request = this.request;
    if (!request) return;
    const answer = this.answer;
    this.request = null;
    this.answer = [];
    this.newestId = Math.max(this.newestId, answer.at(-1)?.serverId ?? 0);
    this.listener.replayed(answer, end.missed);
    if (end.newestId < request.after) this.startOver(end.newestId);
  }

  private startOver(newestId: number): void {
    this.newestId = 0;
    this.listener.startedOver();
    if (newestId === 0) return;
    const after = Math.max(0, newestId - LatestLines);
    this.send(afterRequest(after), { after, last: newestId });
  }

  // An answer's line, kept for its end when it is one asked for and comes in order.
  private collect(line: NumberedChatLine): void {
    if (!this.request) return;
    const previous = this.answer.at(-1)?.serverId ?? this.request.after;
    if (line.serverId > previous && line.serverId <= this.request.last) this.answer.push(line);
  }

  private send(extras: readonly string[], request: Request): void {
    this.request = request;
    this.answer = [];
    this.ask(extras);
  }
}
