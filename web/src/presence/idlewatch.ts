// Whether the user has left the page alone for a while: idle once no input
// came for the limit's minutes (0: never), active again at the first input.
// Input is frequent (every pointer move), so it only notes its time; one
// timer at a time checks the time since then, and waits again when input
// came meanwhile.

// Time and timers, the browser's in the page, a test's own in the unit tests.
export interface Clock {
  now(): number;
  setTimeout(callback: () => void, ms: number): number;
  clearTimeout(timer: number): void;
}

export const browserClock: Clock = {
  now: () => Date.now(),
  setTimeout: (callback, ms) => window.setTimeout(callback, ms),
  clearTimeout: (timer) => window.clearTimeout(timer),
};

const MinuteMs = 60_000;

export class IdleWatch {
  private limitMs = 0;
  private lastInput: number;
  private idle = false;
  private timer: number | null = null;

  constructor(
    private readonly clock: Clock,
    // Told each time the user becomes idle or active again.
    private readonly changed: (idle: boolean) => void,
  ) {
    this.lastInput = clock.now();
  }

  // The minutes without input before the user counts as idle; 0 turns it off.
  setLimit(minutes: number): void {
    this.limitMs = minutes * MinuteMs;
    this.stopTimer();
    if (this.limitMs > 0) {
      if (!this.idle) this.check();
    } else if (this.idle) {
      this.idle = false;
      this.changed(false);
    }
  }

  input(): void {
    this.lastInput = this.clock.now();
    if (this.idle) {
      this.idle = false;
      this.changed(false);
    }
    if (this.timer === null && this.limitMs > 0) this.wait(this.limitMs);
  }

  private check(): void {
    this.timer = null;
    const left = this.lastInput + this.limitMs - this.clock.now();
    if (left > 0) return this.wait(left);
    this.idle = true;
    this.changed(true);
  }

  private wait(ms: number): void {
    this.timer = this.clock.setTimeout(() => this.check(), ms);
  }

  private stopTimer(): void {
    if (this.timer !== null) this.clock.clearTimeout(this.timer);
    this.timer = null;
  }
}
