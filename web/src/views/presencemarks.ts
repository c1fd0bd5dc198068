// How a state shows: a small dot whose colour and shape tell the state (for
// the eye only), and the words a person reads or hears, empty for someone
// available.
import { Away, Busy, type Presence, type PresenceState } from '../protocol/presence';
import { element } from './dom';

const StateNames: Record<PresenceState, string> = {
  disponibile: 'Disponibile',
  assente: 'Assente',
  occupato: 'Occupato',
};

export function presenceDot(): HTMLElement {
  return element('span', { class: 'presence-dot', 'aria-hidden': 'true' });
}

export function presenceNote({ state, text }: Presence): string {
  if (state !== Away && state !== Busy) return '';
  return text ? `${StateNames[state]}: ${text}` : StateNames[state];
}
