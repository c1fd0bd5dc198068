// The user's state in the page's header: a dot and a list of the three
// states, and the away text beside them while the state is "Assente". The
// text is cut to the characters the server keeps as it is written, and goes
// when it is done (Enter, or the field left), not at every key.
import type { PresenceChoice } from '../presence/ownpresence';
import { Away, boundedStatusText, type Presence, presenceState } from '../protocol/presence';
import { byId } from './dom';

export class PresenceControl {
  private readonly box = byId('presence', HTMLElement);
  private readonly dot = byId('presence-dot', HTMLElement);
  private readonly select = byId('presence-state', HTMLSelectElement);
  private readonly text = byId('presence-text', HTMLInputElement);

  constructor(
    private readonly chosen: () => PresenceChoice,
    private readonly choose: (choice: PresenceChoice) => void,
  ) {
    this.select.addEventListener('change', () => {
      const state = presenceState(this.select.value);
      if (state) this.choose({ ...this.chosen(), state });
    });
    this.text.addEventListener('input', () => {
      const bounded = boundedStatusText(this.text.value);
      if (bounded !== this.text.value) this.text.value = bounded;
    });
    this.text.addEventListener('change', () => this.choose({ ...this.chosen(), text: this.text.value.trim() }));
  }

  offer(offered: boolean): void {
    this.box.hidden = !offered;
    if (!offered) this.text.hidden = true;
  }

  // The state said now, and the away text as last written.
  show(presence: Presence, choice: PresenceChoice): void {
    this.dot.dataset['presence'] = presence.state;
    this.select.value = presence.state;
    this.text.hidden = this.box.hidden || presence.state !== Away;
    if (document.activeElement !== this.text) this.text.value = choice.text;
  }
}
