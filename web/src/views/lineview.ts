// One ChatLine as an element of a log: its time, who says it in the desktop
// client's words, and its body; and the grey marks between lines.
import type { ChatLine } from '../chat/chatline';
import { renderBody } from '../chat/markup';
import { element } from './dom';

const timeOfDay = new Intl.DateTimeFormat(undefined, { hour: '2-digit', minute: '2-digit' });
const dayAndTime = new Intl.DateTimeFormat(undefined, { dateStyle: 'short', timeStyle: 'short' });

function sameDay(a: Date, b: Date): boolean {
  return a.toDateString() === b.toDateString();
}

function timeElement(time: number): HTMLTimeElement {
  const date = new Date(time);
  const shown = sameDay(date, new Date()) ? timeOfDay.format(date) : dayAndTime.format(date);
  return element('time', { datetime: date.toISOString() }, shown);
}

function bold(text: string, className = ''): HTMLElement {
  return element('b', className ? { class: className } : {}, text);
}

// Who or what the line is, before its body.
function heading(line: ChatLine): (Node | string)[] {
  switch (line.kind) {
    case 'chat':
    case 'private':
      return [bold(line.sender, 'sender')];
    case 'connection':
      return [bold('Connessione'), ':'];
    case 'disconnection':
      return [bold('Disconnessione'), ':'];
    case 'error':
      return [bold(line.sender, 'sender'), ' > ', bold('Errore'), ':'];
    case 'request':
      return [bold(line.sender, 'sender'), ' > richiesta non disponibile nel browser:'];
    case 'undelivered':
      return [bold('Impossibile'), ` recapitare il messaggio per ${line.recipient}.`];
    case 'waiting':
    case 'lost':
    case 'presence':
      return [bold('Recapito'), ':'];
  }
}

// `earlier`: a line from before this visit (history, or said while away),
// shown in grey as the desktop client shows its history.
export function lineElement(line: ChatLine, earlier = false): HTMLElement {
  const classes = `line kind-${line.kind}${line.outgoing ? ' own' : ''}${earlier ? ' earlier' : ''}`;
  return element(
    'div',
    { class: classes },
    element('div', { class: 'line-head' }, timeElement(line.time), ' ', ...heading(line)),
    element('div', { class: 'line-text' }, renderBody(line.body)),
  );
}

// A grey line of the page's own, such as the one above the history.
export function markElement(text: string): HTMLElement {
  return element('div', { class: 'history-mark' }, text);
}
