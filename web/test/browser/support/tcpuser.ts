// A user of the line protocol: a plain TCP socket that registers and then
// reads and writes packet lines, each ended by CR LF. Lines are written here
// by hand rather than by the web client's codec, so that the client is
// checked against the protocol and not against itself.
import { connect, type Socket } from 'node:net';

import { withTimeout } from './wait';

const WaitMs = 15_000;

// The packet line of these fields: two digits of header length, the header, the body.
export function packetLine(command: string, sender: string, recipient: string, body: string): string {
  const header = `{%${command}|${sender}|${recipient}%}`;
  return `${String(Buffer.byteLength(header)).padStart(2, '0')}${header}${body}`;
}

export class TcpUser {
  private buffered = Buffer.alloc(0);
  private readonly lines: Buffer[] = [];
  private readonly arrived = new Set<() => void>();

  private constructor(
    private readonly socket: Socket,
    readonly name: string,
  ) {
    socket.on('data', (data) => {
      this.buffered = Buffer.concat([this.buffered, data]);
      for (let end = this.buffered.indexOf('\r\n'); end >= 0; end = this.buffered.indexOf('\r\n')) {
        this.lines.push(this.buffered.subarray(0, end));
        this.buffered = this.buffered.subarray(end + 2);
      }
      for (const wake of this.arrived) wake();
    });
  }

  // Connects and registers as `name`, once the server has greeted it.
  static async join(port: number, name: string): Promise<TcpUser> {
    const socket = connect(port, '127.0.0.1');
    await withTimeout(new Promise((resolve, reject) => socket.once('connect', resolve).once('error', reject)), WaitMs, 'TCP connect');
    const user = new TcpUser(socket, name);
    user.sendPacket('Connessione', 'Server', 'Richiesta di connessione.');
    await user.waitFor((line) => /^\d\d\{%Connessione\|/.test(line), 'the greeting');
    return user;
  }

  send(line: string): void {
    this.socket.write(`${line}\r\n`);
  }

  sendPacket(command: string, recipient: string, body: string): void {
    this.send(packetLine(command, this.name, recipient, body));
  }

  // Every line received so far, as text.
  get linesReceived(): string[] {
    return this.lines.map((line) => line.toString());
  }

  // The first line received, so far or from now on, whose text passes the test.
  async waitFor(test: (line: string) => boolean, what: string): Promise<string> {
    const line = await this.waitForBytes((bytes) => test(bytes.toString()), what);
    return line.toString();
  }

  // Waits for exactly these bytes as one line.
  async received(line: string): Promise<void> {
    const expected = Buffer.from(line);
    await this.waitForBytes((bytes) => bytes.equals(expected), JSON.stringify(line));
  }

  private waitForBytes(test: (line: Buffer) => boolean, what: string): Promise<Buffer> {
    const found = this.lines.find(test);
    if (found) return Promise.resolve(found);
    let wake = (): void => {};
    return withTimeout(
      new Promise<Buffer>((resolve) => {
        wake = () => {
          const line = this.lines.find(test);
          if (line) resolve(line);
        };
        this.arrived.add(wake);
      }),
      WaitMs,
      `${this.name} waiting for ${what}; received:\n${this.lines.join('\n')}`,
    ).finally(() => this.arrived.delete(wake));
  }

  close(): void {
    this.socket.destroy();
  }
}
