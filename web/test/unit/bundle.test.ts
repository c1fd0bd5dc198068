import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { gzipSync } from 'node:zlib';

// The files the server compiles in (web/CMakeLists.txt), as build.mjs writes them.
const served = ['app.css', 'app.js', 'icon-192.png', 'icon-512.png', 'icon.svg', 'index.html', 'manifest.webmanifest'];
const MaxGzippedBytes = 100 * 1024;

const out = mkdtempSync(join(tmpdir(), 'tramella-bundle-'));
after(() => rmSync(out, { recursive: true, force: true }));
execFileSync(process.execPath, [fileURLToPath(new URL('../../build.mjs', import.meta.url)), out]);

test('the build writes exactly the files the server serves', () => {
  assert.deepEqual(readdirSync(out).sort(), served);
});

test('the bundle stays under 100 kB gzipped', () => {
  const size = gzipSync(readFileSync(join(out, 'app.js')), { level: 9 }).length;
  assert.ok(size < MaxGzippedBytes, `app.js is ${size} bytes gzipped`);
});

test('the page loads no script or style but the bundle and the style sheet', () => {
  const page = readFileSync(join(out, 'index.html'), 'utf8');
  assert.deepEqual([...page.matchAll(/<script\b[^>]*>/g)].map(([tag]) => tag), ['<script type="module" src="app.js">']);
  assert.doesNotMatch(page, /<style|\sstyle=|\son\w+=/);
});
