// The user's own state: the one chosen by hand, kept across visits, and the
// automatic "assente" while the page is idle. Only "disponibile" turns
// away by itself, with the text the user last wrote, and back at the first
// input; a state chosen by hand is never changed automatically.
import { Available, Away, type Presence, type PresenceState, presenceOf } from '../protocol/presence';

// What the user chose: the state, and the away text kept even while another state is chosen.
export interface PresenceChoice {
  state: PresenceState;
  text: string;
}

export class OwnPresence {
  private idle = false;

  constructor(
    private choice: PresenceChoice,
    // Told the state to say each time it changes.
    private readonly changed: (presence: Presence) => void,
  ) {}

  get chosen(): PresenceChoice {
    return this.choice;
  }

  // The state to say and to show.
  get current(): Presence {
    return presenceOf(this.automatic ? Away : this.choice.state, this.choice.text);
  }

  // Whether the state is "assente" only because the page is idle.
  get automatic(): boolean {
    return this.idle && this.choice.state === Available;
  }

  choose(choice: PresenceChoice): void {
    this.update(() => (this.choice = choice));
  }

  setIdle(idle: boolean): void {
    this.update(() => (this.idle = idle));
  }

  private update(change: () => void): void {
    const before = this.current;
    change();
    const after = this.current;
    if (after.state !== before.state || after.text !== before.text) this.changed(after);
  }
}
