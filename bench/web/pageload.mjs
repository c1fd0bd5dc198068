// The browser client's page in Debian's chromium against a real Server on
// 127.0.0.1: how soon the chat is usable, cold and on warm reloads, and what
// a line costs the page at the start of a 10,000-line public log and at its
// end. bench/README.md tells what each figure is.
//
//   node bench/web/pageload.mjs [--server PATH] [--rounds 5] [--reloads 4] [--lines 10000]
//
// Each round starts chromium with a fresh profile, loads the page (cold)
// and joins, then reloads it and joins under a new name --reloads times
// (warm: every file revalidated by its ETag). Times are read from the
// page's clock, navigation start being 0. Target: "usable" (join form
// ready, plus "Entra" to the public log shown) under 300 ms on every load;
// exits 1 when missed. In the last round's page a TCP user then sends
// --lines chat lines at once, and the page's clock times their arrival.
import { mkdtempSync, rmSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { parseArgs } from 'node:util';

import { startServer, TcpUser, withTimeout } from './support.mjs';

// Playwright as the web client's tests have it installed, and Debian's
// chromium started as those tests start it: their launch options, compiled
// from TypeScript here.
const webPackages = createRequire(new URL('../../web/package.json', import.meta.url));
const { chromium } = webPackages('@playwright/test');
const { outputFiles } = webPackages('esbuild').buildSync({
  entryPoints: [fileURLToPath(new URL('../../web/test/browser/support/chromium.ts', import.meta.url))],
  bundle: true,
  packages: 'external',
  format: 'esm',
  platform: 'node',
  write: false,
});
const { chromiumLaunch } = await import(`data:text/javascript,${encodeURIComponent(outputFiles[0].text)}`);

const TargetMs = 300;
const LogWindow = 500;
const LogWaitMs = 120_000;

const { values: options } = parseArgs({
  options: {
    server: { type: 'string', default: fileURLToPath(new URL('../../build/server/Server', import.meta.url)) },
    rounds: { type: 'string', default: '5' },
    reloads: { type: 'string', default: '4' },
    lines: { type: 'string', default: '10000' },
  },
});
const rounds = Number(options.rounds);
const reloads = Number(options.reloads);
const lines = Number(options.lines);

// Runs in the page before its own script: performance marks for the join
// form first shown, "Entra" submitted and the public chat's log first shown.
// The watch ends there, so that it costs the chat's lines nothing.
function markMilestones() {
  const mark = (name) => {
    if (performance.getEntriesByName(name, 'mark').length === 0) performance.mark(name);
  };
  document.addEventListener('submit', () => mark('entra'), true);
  const watch = new MutationObserver(() => {
    const form = document.getElementById('join');
    if (form && !form.hidden) mark('join-ready');
    if (document.querySelector('[role=log][aria-label="Chat pubblica"]')?.checkVisibility()) {
      mark('chat-shown');
      watch.disconnect();
    }
  });
  watch.observe(document, { subtree: true, childList: true, attributes: true, attributeFilter: ['hidden'] });
}

function readMilestones() {
  const at = (name) => performance.getEntriesByName(name, 'mark')[0]?.startTime;
  const [navigation] = performance.getEntriesByType('navigation');
  return { document: navigation.responseEnd, joinReady: at('join-ready'), entra: at('entra'), chatShown: at('chat-shown') };
}

// Joins as `name` on the page just navigated to, as soon as the form takes a name.
async function joinAndTime(page, name, kind) {
  await page.getByLabel('Nome utente').fill(name);
  await page.getByRole('button', { name: 'Entra' }).click();
  await page.getByRole('log', { name: 'Chat pubblica' }).waitFor({ state: 'visible' });
  const { document, joinReady, entra, chatShown } = await page.evaluate(readMilestones);
  const entraToChat = chatShown - entra;
  return { kind, document, joinReady, entraToChat, usable: joinReady + entraToChat, driven: chatShown };
}

async function measureLoads(context, server, round) {
  await context.addInitScript(markMilestones);
  const page = context.pages()[0] ?? (await context.newPage());
  let notModified = 0;
  page.on('response', (response) => (notModified += response.status() === 304 ? 1 : 0));
  const loads = [];
  await page.goto(server.url, { waitUntil: 'commit' });
  loads.push({ ...(await joinAndTime(page, `lettore${round}`, 'cold')), notModified });
  for (let reload = 1; reload <= reloads; ++reload) {
    notModified = 0;
    await page.reload({ waitUntil: 'commit' });
    loads.push({ ...(await joinAndTime(page, `lettore${round}r${reload}`, 'warm')), notModified });
  }
  return { page, loads };
}

// Times, in the page, when each line "rigaN" arrives in the public log.
async function measureLongLog(page, server) {
  await page.evaluate((count) => {
    const log = document.querySelector('[role=log][aria-label="Chat pubblica"]');
    const times = new Array(count + 1).fill(0);
    let seen = 0;
    window.longLog = new Promise((resolve) => {
      new MutationObserver((records) => {
        const now = performance.now();
        for (const record of records) {
          for (const node of record.addedNodes) {
            const number = Number(/riga(\d+)/.exec(node.textContent ?? '')?.[1]);
            if (!number || times[number]) continue;
            times[number] = now;
            if (++seen === count) resolve({ times, shown: log.querySelectorAll('.line').length });
          }
        }
      }).observe(log, { childList: true });
    });
  }, lines);
  const writer = await TcpUser.join(server.port, 'scrittore');
  try {
    writer.sendChat(Array.from({ length: lines }, (_, i) => `riga${i + 1}`));
    return await withTimeout(page.evaluate(() => window.longLog), LogWaitMs, `${lines} lines in the log`);
  } finally {
    writer.close();
  }
}

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor((sorted.length - 1) / 2)];
}

const Figures = { document: 'document', joinReady: 'join_ready', entraToChat: 'entra_to_chat', usable: 'usable', driven: 'driven' };

function summarize(loads, kind) {
  const of = loads.filter((load) => load.kind === kind);
  if (of.length === 0) return;
  const figures = Object.entries(Figures).map(([key, name]) => {
    const values = of.map((load) => load[key]);
    return `${name}_ms=${median(values).toFixed(1)}/${Math.max(...values).toFixed(1)}`;
  });
  console.log(`pageload ${kind} loads=${of.length} (median/worst) ${figures.join(' ')}`);
}

// Microseconds per line from line `first` to line `last`, both arrived.
function perLineUs(times, first, last) {
  return ((times[last] - times[first]) * 1000) / (last - first);
}

// Every round's loads, and the long log timed in the last round's page.
async function runRounds(server) {
  const loads = [];
  let longLog;
  for (let round = 1; round <= rounds; ++round) {
    const profile = mkdtempSync(join(tmpdir(), 'tramella-pageload-'));
    const context = await chromium.launchPersistentContext(profile, { ...chromiumLaunch, locale: 'it-IT' });
    const errors = [];
    context.on('weberror', (webError) => errors.push(webError.error().message));
    try {
      const { page, loads: measured } = await measureLoads(context, server, round);
      loads.push(...measured);
      if (round === rounds) longLog = await measureLongLog(page, server);
    } finally {
      await context.close();
      rmSync(profile, { recursive: true, force: true });
    }
    if (errors.length) throw new Error(`the page threw: ${errors.join('; ')}`);
  }
  return { loads, longLog };
}

// Prints every load and the summaries; whether the target was met.
function reportLoads(loads) {
  for (const load of loads) {
    const figures = Object.entries(Figures).map(([key, name]) => `${name}_ms=${load[key].toFixed(1)}`);
    console.log(`load kind=${load.kind} ${figures.join(' ')} not_modified=${load.notModified}`);
  }
  summarize(loads, 'cold');
  summarize(loads, 'warm');
  const worst = Math.max(...loads.map((load) => load.usable));
  const met = worst < TargetMs;
  console.log(`pageload target usable under ${TargetMs} ms: ${met ? 'ok' : 'missed'} (worst ${worst.toFixed(1)} ms)`);
  return met;
}

function reportLongLog({ times, shown }) {
  const span = Math.min(LogWindow, Math.floor(lines / 2));
  console.log(`longlog lines=${lines} first_${span}_us_per_line=${perLineUs(times, 1, span).toFixed(1)} ` +
    `last_${span}_us_per_line=${perLineUs(times, lines - span + 1, lines).toFixed(1)} ` +
    `all_us_per_line=${perLineUs(times, 1, lines).toFixed(1)} lines_in_page=${shown}`);
}

const server = await startServer(options.server, ['--flood-rate', '0']);
try {
  const { loads, longLog } = await runRounds(server);
  const met = reportLoads(loads);
  reportLongLog(longLog);
  process.exitCode = met ? 0 : 1;
} finally {
  await server.stop();
}
