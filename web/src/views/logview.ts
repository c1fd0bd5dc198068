// A conversation's log: lines are appended as nodes, never rendered again,
// and only the last MaxLinesShown stay in the page, so that a long chat
// costs the same per line as a short one. The older ones are in the history.
import type { ChatLine } from '../chat/chatline';
import { element } from './dom';
import { lineElement, markElement } from './lineview';

export const MaxLinesShown = 500;
const HistoryHeading = '— Cronologia —';
const AwayHeading = '— Mentre eri via —';
const MissedNote = 'Alcuni messaggi precedenti non sono più disponibili.';
// How close to the end a reader counts as following it, in pixels.
const EndSlack = 24;

export class LogView {
  readonly element: HTMLElement;
  private followsEnd = true;
  private scrollQueued = false;
  // The last line appended waited on the server, under the away heading.
  private underAwayHeading = false;

  constructor(label: string) {
    // Focusable, so that the keyboard scrolls it.
    this.element = element('div', { class: 'log', role: 'log', 'aria-label': label, tabindex: '0' });
    this.element.addEventListener('scroll', () => {
      const { scrollTop, clientHeight, scrollHeight } = this.element;
      this.followsEnd = scrollTop + clientHeight >= scrollHeight - EndSlack;
    });
  }

  // A private message that waited for the user comes grey, its first one
  // of a row under the away heading.
  append(line: ChatLine): void {
    const waited = line.waited === true;
    if (waited && !this.underAwayHeading) this.element.append(markElement(AwayHeading));
    this.underAwayHeading = waited;
    this.element.append(lineElement(line, waited));
    this.trim();
    if (this.followsEnd) this.scrollToEndSoon();
  }

  // Lines of earlier visits, above those of this one, and the mark between.
  showHistory(lines: readonly ChatLine[]): void {
    if (lines.length === 0) return;
    this.element.prepend(...lines.map((line) => lineElement(line, true)), markElement(HistoryHeading));
    this.trim();
    this.scrollToEndSoon();
  }

  // The lines the server kept while the user was away, under their heading.
  showReplay(lines: readonly ChatLine[], missed: boolean): void {
    if (lines.length === 0 && !missed) return;
    this.element.append(
      markElement(AwayHeading),
      ...(missed ? [markElement(MissedNote)] : []),
      ...lines.map((line) => lineElement(line, true)),
    );
    this.trim();
    if (this.followsEnd) this.scrollToEndSoon();
  }

  clear(): void {
    this.element.replaceChildren();
    this.underAwayHeading = false;
  }

  // Once per frame however many lines came, since reading the height lays out the page.
  scrollToEndSoon(): void {
    if (this.scrollQueued) return;
    this.scrollQueued = true;
    requestAnimationFrame(() => {
      this.scrollQueued = false;
      this.element.scrollTop = this.element.scrollHeight;
      this.followsEnd = true;
    });
  }

  private trim(): void {
    for (let extra = this.element.childElementCount - MaxLinesShown; extra > 0; --extra) this.element.firstElementChild?.remove();
  }
}
