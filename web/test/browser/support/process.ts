import { type ChildProcess, spawn } from 'node:child_process';

import { withTimeout } from './wait';

const StartMs = 15_000;
const StopMs = 5_000;

// A program the test runs, started once it has said that it is ready, and
// stopped (terminated, then killed) by stop().
export class TestProcess {
  private output = '';

  private constructor(
    private readonly child: ChildProcess,
    readonly name: string,
  ) {
    for (const stream of [child.stdout, child.stderr]) stream?.on('data', (data: Buffer) => (this.output += data.toString()));
  }

  // Resolves once the program's output (standard output and error) has
  // matched `ready`; fails with what it said when it ends first.
  static async start(program: string, args: string[], ready: RegExp): Promise<TestProcess> {
    const child = spawn(program, args, { stdio: ['ignore', 'pipe', 'pipe'] });
    const started = new TestProcess(child, program);
    await withTimeout(
      new Promise<void>((resolve, reject) => {
        const check = (): void => {
          if (ready.test(started.output)) resolve();
        };
        child.stdout?.on('data', check);
        child.stderr?.on('data', check);
        child.once('error', reject);
        child.once('exit', (code) => reject(new Error(`${program} ended (${code}) before it was ready:\n${started.output}`)));
      }),
      StartMs,
      `${program} ${args.join(' ')} starting`,
    ).catch((error: unknown) => {
      child.kill('SIGKILL');
      throw error;
    });
    return started;
  }

  get log(): string {
    return this.output;
  }

  async stop(): Promise<void> {
    if (this.child.exitCode !== null || this.child.signalCode !== null) return;
    const exited = new Promise<void>((resolve) => this.child.once('exit', () => resolve()));
    this.child.kill('SIGTERM');
    await withTimeout(exited, StopMs, `${this.name} stopping`).catch(async () => {
      this.child.kill('SIGKILL');
      await exited;
    });
  }
}
