// The user's state through a visit: the choice kept for this server and
// name, the header's control and the idle setting where the server tells
// states, the automatic "assente" of an idle page, and the state said to the
// server after each grant and at each change.
import { Available, AvailablePresence, Busy, type Presence } from '../protocol/presence';
import { loadIdleMinutes, loadPresenceChoice, saveIdleMinutes, savePresenceChoice } from '../store/presencesettings';
import { IdleSetting } from '../views/idlesetting';
import { PresenceControl } from '../views/presencecontrol';
import { browserClock, IdleWatch } from './idlewatch';
import { OwnPresence, type PresenceChoice } from './ownpresence';

// Whatever the user does in the page counts as input, a field filled in too.
const InputEvents = ['keydown', 'pointerdown', 'pointermove', 'wheel', 'touchstart', 'input', 'change'] as const;

export interface PresenceListener {
  // Says the user's state to the server; a link without the grant ignores it.
  say(presence: Presence): void;
  // "Occupato" began or ended: the page's alerts keep quiet while it lasts.
  busy(busy: boolean): void;
}

export class PresenceSession {
  private readonly server = location.host;
  private name = '';
  private offered = false;
  private own = new OwnPresence(AvailablePresence, () => {});
  private readonly control = new PresenceControl(
    () => this.own.chosen,
    (choice) => this.choose(choice),
  );
  private readonly idleWatch = new IdleWatch(browserClock, (idle) => this.own.setIdle(idle));
  private readonly idleSetting: IdleSetting;

  constructor(private readonly listener: PresenceListener) {
    const minutes = loadIdleMinutes();
    this.idleWatch.setLimit(minutes);
    this.idleSetting = new IdleSetting(minutes, (changed) => {
      saveIdleMinutes(changed);
      this.idleWatch.setLimit(changed);
    });
    for (const type of InputEvents) addEventListener(type, () => this.idleWatch.input(), { capture: true, passive: true });
  }

  // A session under this name takes up the state last chosen for it here.
  start(name: string): void {
    this.name = name;
    this.own = new OwnPresence(loadPresenceChoice(this.server, name), () => this.changed());
    this.show();
  }

  // Whether the server tells states, told at each registration. Everyone
  // starts available there, so only another state needs saying.
  offer(offered: boolean): void {
    this.offered = offered;
    this.control.offer(offered);
    this.idleSetting.offer(offered);
    this.show();
    if (offered && this.own.current.state !== Available) this.listener.say(this.own.current);
  }

  private choose(choice: PresenceChoice): void {
    savePresenceChoice(this.server, this.name, choice);
    this.own.choose(choice);
  }

  private changed(): void {
    this.show();
    if (this.offered) this.listener.say(this.own.current);
  }

  private show(): void {
    const presence = this.own.current;
    this.control.show(presence, this.own.chosen);
    this.listener.busy(this.offered && presence.state === Busy);
  }
}
