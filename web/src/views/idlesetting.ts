// The minutes without input after which the page says "Assente" by itself
// (0: never), in the side panel where the server tells states.
import { byId } from './dom';

const MaxMinutes = 999;

export class IdleSetting {
  private readonly box = byId('idle-setting', HTMLElement);
  private readonly field = byId('idle-minutes', HTMLInputElement);

  constructor(minutes: number, changed: (minutes: number) => void) {
    this.field.max = String(MaxMinutes);
    this.field.value = String(minutes);
    this.field.addEventListener('change', () => {
      const value = Number(this.field.value);
      if (this.field.value !== '' && Number.isInteger(value) && value >= 0 && value <= MaxMinutes) {
        minutes = value;
        changed(value);
      }
      this.field.value = String(minutes);
    });
  }

  offer(offered: boolean): void {
    this.box.hidden = !offered;
  }
}
