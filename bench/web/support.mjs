// What the page benchmark stands on: a Server of its own on free ports of
// 127.0.0.1, and a user of the line protocol over TCP.
import { spawn } from 'node:child_process';
import { connect, createServer } from 'node:net';

const StartMs = 15_000;
const StopMs = 5_000;

// Fails with `what` when `promise` has not settled within `ms`.
export function withTimeout(promise, ms, what) {
  let timer;
  const expired = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`${what}: nothing after ${ms} ms`)), ms);
  });
  return Promise.race([promise, expired]).finally(() => clearTimeout(timer));
}

// A TCP port on 127.0.0.1 that nothing listens on.
function freePort() {
  return new Promise((resolve, reject) => {
    const probe = createServer();
    probe.once('error', reject);
    probe.listen(0, '127.0.0.1', () => {
      const { port } = probe.address();
      probe.close(() => resolve(port));
    });
  });
}

// `program` headless with a line port and a web port, once it says it
// listens. stop() terminates it.
export async function startServer(program, extraArgs = []) {
  const port = await freePort();
  let webPort = await freePort();
  while (webPort === port) webPort = await freePort();
  const args = ['--headless', '--address', '127.0.0.1', '--port', String(port), '--web-port', String(webPort), '--no-discovery'];
  const child = spawn(program, [...args, ...extraArgs], { stdio: ['ignore', 'pipe', 'pipe'] });
  let output = '';
  const exited = new Promise((resolve) => child.once('exit', resolve));
  await withTimeout(
    new Promise((resolve, reject) => {
      for (const stream of [child.stdout, child.stderr]) {
        stream.on('data', (data) => {
          output += data;
          if (/Server in ascolto/.test(output)) resolve();
        });
      }
      child.once('error', reject);
      exited.then((code) => reject(new Error(`${program} ended (${code}) before listening:\n${output}`)));
    }),
    StartMs,
    `${program} starting`,
  );
  return {
    port,
    url: `http://127.0.0.1:${webPort}/`,
    async stop() {
      if (child.exitCode !== null || child.signalCode !== null) return;
      child.kill('SIGTERM');
      await withTimeout(exited, StopMs, `${program} stopping`).catch(() => child.kill('SIGKILL'));
    },
  };
}

// One packet line without its end: two digits of header length, the header, the body.
function packetLine(command, sender, recipient, body) {
  const header = `{%${command}|${sender}|${recipient}%}`;
  return `${String(Buffer.byteLength(header)).padStart(2, '0')}${header}${body}`;
}

// A user of the line protocol, registered once the server has greeted it;
// what it is sent afterwards is read and dropped.
export class TcpUser {
  constructor(socket, name) {
    this.socket = socket;
    this.name = name;
  }

  static async join(port, name) {
    const socket = connect(port, '127.0.0.1');
    const user = new TcpUser(socket, name);
    let received = '';
    const greeted = new Promise((resolve, reject) => {
      socket.once('error', reject);
      const untilGreeted = (data) => {
        received += data;
        if (!/(^|\n)\d\d\{%Connessione\|/.test(received)) return;
        // Without a listener the socket goes on reading, and drops what it reads.
        socket.off('data', untilGreeted);
        resolve();
      };
      socket.on('data', untilGreeted);
    });
    user.send([packetLine('Connessione', name, 'Server', 'Richiesta di connessione.')]);
    await withTimeout(greeted, StartMs, `${name} waiting for the greeting`);
    return user;
  }

  // One Chat line to everybody for each body, written at once.
  sendChat(bodies) {
    this.send(bodies.map((body) => packetLine('Chat', this.name, 'All', body)));
  }

  close() {
    this.socket.destroy();
  }

  send(lines) {
    this.socket.write(lines.map((line) => `${line}\r\n`).join(''));
  }
}
