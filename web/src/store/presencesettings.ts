// The user's state as chosen by hand, with the away text, for each server
// and name, so that the next visit says it again; and the minutes without
// input after which the page says "assente" by itself, for every name.
import type { PresenceChoice } from '../presence/ownpresence';
import { Available, boundedStatusText, presenceState } from '../protocol/presence';

const ChoiceKey = 'tramella.stato';
const IdleMinutesKey = 'tramella.assenteDopoMinuti';
export const DefaultIdleMinutes = 10;

function choiceKey(server: string, name: string): string {
  return `${ChoiceKey}:${JSON.stringify([server, name])}`;
}

export function loadPresenceChoice(server: string, name: string): PresenceChoice {
  try {
    const kept: unknown = JSON.parse(localStorage.getItem(choiceKey(server, name)) ?? '{}');
    const { state, text } = (kept ?? {}) as Record<string, unknown>;
    return { state: presenceState(String(state)) ?? Available, text: typeof text === 'string' ? boundedStatusText(text) : '' };
  } catch {
    return { state: Available, text: '' };
  }
}

export function savePresenceChoice(server: string, name: string, choice: PresenceChoice): void {
  localStorage.setItem(choiceKey(server, name), JSON.stringify(choice));
}

export function loadIdleMinutes(): number {
  const minutes = Number(localStorage.getItem(IdleMinutesKey) ?? DefaultIdleMinutes);
  return Number.isInteger(minutes) && minutes >= 0 ? minutes : DefaultIdleMinutes;
}

export function saveIdleMinutes(minutes: number): void {
  localStorage.setItem(IdleMinutesKey, String(minutes));
}
