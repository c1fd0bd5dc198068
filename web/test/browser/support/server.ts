// The Tramella Server, run headless on 127.0.0.1 with a line-protocol port
// and a web port, as the tests' users reach it, and a data folder of its own
// (the scrollback), which outlives a restart.
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import { freePort } from './ports';
import { TestProcess } from './process';

export interface ServerOptions {
  tls?: { certificate: string; key: string };
  // A chat shared through Redis: its URL and this server's node name.
  cluster?: { redisUrl: string; node: string };
  // Extra options, such as a flood limit.
  extra?: string[];
}

function serverProgram(): string {
  const program = process.env['TRAMELLA_SERVER'];
  if (!program) throw new Error('TRAMELLA_SERVER names no Server program (CTest sets it)');
  return program;
}

export class TramellaServer {
  private constructor(
    private process: TestProcess,
    private readonly args: string[],
    private readonly ready: RegExp,
    private readonly dataDir: string,
    readonly port: number,
    readonly webPort: number,
    readonly secure: boolean,
  ) {}

  static async start(options: ServerOptions = {}): Promise<TramellaServer> {
    const [port, webPort] = [await freePort(), await freePort()];
    const dataDir = mkdtempSync(join(tmpdir(), 'tramella-data-'));
    const args = ['--headless', '--address', '127.0.0.1', '--port', String(port), '--web-port', String(webPort), '--no-discovery', '--data-dir', dataDir];
    if (options.tls) args.push('--tls-cert', options.tls.certificate, '--tls-key', options.tls.key);
    if (options.cluster) args.push('--redis', options.cluster.redisUrl, '--node', options.cluster.node);
    args.push(...(options.extra ?? []));
    // A node of a shared chat registers users once it hears the chat's channels.
    const ready = options.cluster ? /in ascolto sui canali della chat/ : /Server in ascolto/;
    const started = await TestProcess.start(serverProgram(), args, ready);
    return new TramellaServer(started, args, ready, dataDir, port, webPort, options.tls !== undefined);
  }

  // The page's address, which the browser opens.
  get url(): string {
    return `${this.secure ? 'https' : 'http'}://127.0.0.1:${this.webPort}/`;
  }

  get log(): string {
    return this.process.log;
  }

  // Stops it, keeping its data for start().
  async stop(): Promise<void> {
    await this.process.stop();
  }

  async stopAndRemoveData(): Promise<void> {
    await this.stop();
    rmSync(this.dataDir, { recursive: true, force: true });
  }

  // Starts the same server again, on the same ports.
  async start(): Promise<void> {
    this.process = await TestProcess.start(serverProgram(), this.args, this.ready);
  }
}
