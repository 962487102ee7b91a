// The page in a real browser: Debian's chromium, headless, driven by
// playwright-core, against the page served on 127.0.0.1 by server.mjs.
//   npm test                 (in web/, after building ../build-wasm)
// Environment: CHROMIUM (the browser, else chromium on PATH), VOREL_NATIVE
// (the native engine whose bench the browser's must equal, else
// ../build/vorel), VOREL_SCREENSHOT (a file for a picture of the page),
// VOREL_MEASURE=1 (also the speed figures: benches with 1 and 3 threads).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const here = path.dirname(fileURLToPath(import.meta.url));
const web = path.resolve(here, '..');
const repo = path.resolve(web, '..');

function findChromium() {
  if (process.env.CHROMIUM) return process.env.CHROMIUM;
  for (const name of ['chromium', 'chromium-browser', 'google-chrome']) {
    for (const dir of (process.env.PATH || '').split(path.delimiter)) {
      const p = path.join(dir, name);
      try { fs.accessSync(p, fs.constants.X_OK); return p; } catch { /* next */ }
    }
  }
  return null;
}

function serve(extra = []) {
  return new Promise((resolve, reject) => {
    const child = spawn(process.execPath, [path.join(web, 'server.mjs'), '--port', '0', ...extra], { stdio: ['ignore', 'pipe', 'inherit'] });
    child.stdout.setEncoding('utf8');
    child.stdout.on('data', (d) => {
      const m = /(http:\/\/127\.0\.0\.1:\d+\/)/.exec(d);
      if (m) resolve({ child, url: m[1] });
    });
    child.on('exit', (code) => reject(new Error(`server ended: ${code}`)));
  });
}

// The native bench's last lines, run in an empty folder (embedded network).
function nativeBench(args = []) {
  const bin = process.env.VOREL_NATIVE || path.join(repo, 'build', 'vorel');
  if (!fs.existsSync(bin)) return null;
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vorel-bench-'));
  try {
    const r = spawnSync(bin, ['bench', ...args], { cwd: dir, encoding: 'utf8' });
    return `${r.stdout}\n${r.stderr}`;
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
}
const fromBench = (text, what) => Number((new RegExp(`${what}\\s*:\\s*(\\d+)`).exec(text) || [])[1]);

// Runs "bench [args]" in the page's worker and returns what it printed.
async function browserBench(page, args = '') {
  return page.evaluate((args) => new Promise((resolve) => {
    const lines = [];
    const off = window.vorelPage.engine.onLine((l) => {
      lines.push(l);
      if (l.startsWith('Nodes/second')) { off(); resolve(lines.join('\n')); }
    });
    window.vorelPage.engine.send(`bench ${args}`.trim());
  }), args);
}

const executablePath = findChromium();
const haveBuild = fs.existsSync(path.join(repo, 'build-wasm', 'vorel.wasm'));
const haveOneThread = fs.existsSync(path.join(repo, 'build-wasm-st', 'vorel.wasm'));
const skip = !executablePath ? 'no chromium on PATH (apt-get install chromium) and no CHROMIUM set'
  : !haveBuild ? 'no WebAssembly build in build-wasm (see README: the web page)' : false;

let browser, server, plainServer;
before(async () => {
  if (skip) return;
  server = await serve();
  plainServer = await serve(['--no-isolation']);
  browser = await chromium.launch({
    executablePath,
    headless: true,
    args: ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync'],
  });
});
after(async () => {
  if (browser) await browser.close();
  if (server) server.child.kill();
  if (plainServer) plainServer.child.kill();
});

async function openPage(url) {
  const context = await browser.newContext({ viewport: { width: 1100, height: 820 } });
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  const t0 = Date.now();
  await page.goto(url);
  await page.waitForFunction(() => window.vorelPage && window.vorelPage.ready, null, { timeout: 120000 });
  return { page, errors, readyMs: Date.now() - t0 };
}

async function clickMove(page, from, to) {
  await page.click(`#board [data-square="${from}"]`);
  await page.click(`#board [data-square="${to}"]`);
}

test('the page plays, analyses and benches as the native engine does', { skip, timeout: 900000 }, async (t) => {
  const { page, errors, readyMs } = await openPage(server.url);
  const isolated = await page.evaluate(() => self.crossOriginIsolated);
  assert.equal(isolated, true, 'the server sends the isolation headers');
  const info = await page.textContent('#engine-info');
  assert.match(info, /threads \(shared memory\)/);
  const maxThreads = await page.evaluate(() => window.vorelPage.engine.options.Threads.max);
  assert.ok(maxThreads >= 1);
  t.diagnostic(`engine ready (uciok, readyok) ${readyMs} ms after the page was asked for; Threads max ${maxThreads}`);

  // The search's fingerprint: the browser's bench counts the native nodes
  // (run first, with the options the engine starts with).
  const inBrowser = await browserBench(page);
  const native = nativeBench();
  const nodes = fromBench(inBrowser, 'Nodes searched');
  t.diagnostic(`browser bench: ${nodes} nodes, ${fromBench(inBrowser, 'Nodes/second')} nodes/s`);
  if (native === null) {
    t.diagnostic('no native build (../build/vorel or VOREL_NATIVE): the node count is not compared');
  } else {
    t.diagnostic(`native bench:  ${fromBench(native, 'Nodes searched')} nodes, ${fromBench(native, 'Nodes/second')} nodes/s`);
    assert.equal(nodes, fromBench(native, 'Nodes searched'));
  }

  if (process.env.VOREL_MEASURE === '1') {
    for (const threads of [1, 3]) {
      const out = await browserBench(page, `16 ${threads} 13 default depth NNUE`);
      t.diagnostic(`browser bench 16 ${threads} 13 default depth NNUE: ${fromBench(out, 'Nodes searched')} nodes, ${fromBench(out, 'Nodes/second')} nodes/s`);
      const nat = nativeBench(['16', String(threads), '13', 'default', 'depth', 'NNUE']);
      if (nat) t.diagnostic(`native  bench 16 ${threads} 13 default depth NNUE: ${fromBench(nat, 'Nodes searched')} nodes, ${fromBench(nat, 'Nodes/second')} nodes/s`);
    }
  }

  // A move made on the board gets a legal reply.
  await page.selectOption('#movetime', '500');
  const t1 = Date.now();
  await clickMove(page, 'e2', 'e4');
  await page.waitForFunction(() => window.vorelPage.replies === 1, null, { timeout: 60000 });
  t.diagnostic(`first reply ${Date.now() - t1} ms after the move (0.5 s to think); ${Date.now() - t1 + readyMs} ms from the cold load`);
  const history = await page.evaluate(() => window.vorelPage.game.history({ verbose: true }).map((m) => m.lan));
  assert.equal(history.length, 2);
  assert.equal(history[0], 'e2e4');

  // Analysis of the position reaches a depth, with three lines.
  await page.selectOption('#mode', 'analyse');
  await page.waitForFunction(() => window.vorelPage.searching === 'analysis' && (window.vorelPage.lastInfo || {}).depth >= 14
    && document.querySelectorAll('#lines tbody tr').length === 3, null, { timeout: 120000 });

  // Any pasted FEN is analysed, here on two threads.
  await page.fill('#threads', '2');
  await page.dispatchEvent('#threads', 'change');
  const fen = 'r1bqkb1r/pppp1ppp/2n2n2/4p3/2B1P3/5N2/PPPP1PPP/RNBQK2R w KQkq - 4 4';
  await page.fill('#fen', fen);
  await page.click('#load-fen');
  await page.waitForFunction((fen) => window.vorelPage.searchFen === fen && window.vorelPage.searching === 'analysis'
    && (window.vorelPage.lastInfo || {}).depth >= 12,
    fen, { timeout: 120000 });
  assert.equal(await page.evaluate(() => window.vorelPage.game.fen()), fen);
  if (process.env.VOREL_SCREENSHOT) await page.screenshot({ path: process.env.VOREL_SCREENSHOT });

  assert.deepEqual(errors, []);
  await page.context().close();
});

// Records what the page sends the engine and the engine's info and bestmove
// lines, from now until the next call.
async function recordEngine(page) {
  await page.evaluate(() => {
    const e = window.vorelPage.engine;
    if (!e.recorded) {
      const send = e.send.bind(e);
      e.send = (line) => { e.recorded.sent.push(line); send(line); };
      e.onLine((l) => { if (l.startsWith('info ') || l.startsWith('bestmove')) e.recorded.heard.push(l); });
    }
    e.recorded = { sent: [], heard: [] };
  });
}
const recorded = (page) => page.evaluate(() => window.vorelPage.engine.recorded);
const maxMultiPV = (heard) => Math.max(0, ...heard.map((l) => Number((/ multipv (\d+)/.exec(l) || [])[1] || 0)));
// The "setoption" lines sent since the last "position", up to the "go".
function optionsBeforeGo(sent) {
  const go = sent.findLastIndex((l) => l.startsWith('go '));
  return sent.slice(0, go).filter((l) => l.startsWith('setoption '));
}

test('a chosen rating reaches the engine for its moves, and analysis stays at full strength', { skip, timeout: 900000 }, async (t) => {
  const { page, errors } = await openPage(server.url);
  // The field's range is the one of the engine's "option" line.
  const range = await page.evaluate(() => window.vorelPage.engine.options.UCI_Elo);
  assert.equal(await page.getAttribute('#elo', 'min'), String(range.min));
  assert.equal(await page.getAttribute('#elo', 'max'), String(range.max));
  assert.ok(await page.isDisabled('#elo'), 'the rating field is off at full strength');

  // At the lowest rating the engine answers e2e4 with a legal move, after the
  // page set the rating, and its search is the weakened one: several lines
  // at the root though the page asked for one, and a small node budget.
  await page.selectOption('#movetime', '500');
  await page.selectOption('#strength', 'rating');
  await page.fill('#elo', String(range.min - 100));  // held to the range
  await page.dispatchEvent('#elo', 'change');
  assert.equal(await page.inputValue('#elo'), String(range.min));
  await recordEngine(page);
  await clickMove(page, 'e2', 'e4');
  await page.waitForFunction(() => window.vorelPage.replies === 1, null, { timeout: 60000 });
  let r = await recorded(page);
  assert.deepEqual(optionsBeforeGo(r.sent), ['setoption name MultiPV value 1',
    'setoption name UCI_LimitStrength value true', `setoption name UCI_Elo value ${range.min}`]);
  const history = await page.evaluate(() => window.vorelPage.game.history({ verbose: true }).map((m) => m.lan));
  assert.equal(history.length, 2, 'the reply is a legal move on the board');
  assert.equal(r.heard.at(-1).split(' ')[1], history[1]);
  const nodes = Math.max(...r.heard.map((l) => Number((/ nodes (\d+)/.exec(l) || [])[1] || 0)));
  t.diagnostic(`at UCI_Elo ${range.min}: ${history[1]}, ${maxMultiPV(r.heard)} lines searched, ${nodes} nodes`);
  assert.ok(maxMultiPV(r.heard) > 1, 'a weakened search looks at several lines');
  assert.ok(nodes < 100000, 'a weakened search stops at its node budget');

  // Analysis: full strength, the page's three lines and no more.
  await recordEngine(page);
  await page.selectOption('#mode', 'analyse');
  await page.waitForFunction(() => window.vorelPage.searching === 'analysis' && (window.vorelPage.lastInfo || {}).depth >= 12,
    null, { timeout: 120000 });
  r = await recorded(page);
  assert.deepEqual(optionsBeforeGo(r.sent), ['setoption name MultiPV value 3', 'setoption name UCI_LimitStrength value false']);
  assert.equal(r.sent.at(-1), 'go infinite');
  assert.equal(maxMultiPV(r.heard), 3);

  // Back to play at full strength: one line again.
  await page.selectOption('#mode', 'play');
  await page.selectOption('#strength', 'full');
  await page.waitForFunction(() => !window.vorelPage.searching, null, { timeout: 5000 });
  await recordEngine(page);
  await clickMove(page, 'd2', 'd4');
  await page.waitForFunction(() => window.vorelPage.replies === 2, null, { timeout: 60000 });
  r = await recorded(page);
  assert.deepEqual(optionsBeforeGo(r.sent), ['setoption name MultiPV value 1', 'setoption name UCI_LimitStrength value false']);
  assert.equal(maxMultiPV(r.heard), 1);
  assert.deepEqual(errors, []);
  await page.context().close();
});

test('a whole game against a person who clicks random legal moves', { skip, timeout: 900000 }, async () => {
  const { page, errors } = await openPage(server.url);
  await page.selectOption('#movetime', '500');
  await page.click('#new-black');  // the person plays Black: Vorel opens
  for (let ply = 0; ply < 400; ply++) {
    const state = await page.waitForFunction(() => {
      const p = window.vorelPage;
      if (p.game.isGameOver()) return { over: true };
      if (p.game.turn() === p.person && !p.searching && p.animating === 0) return { over: false };
      return null;
    }, null, { timeout: 60000 }).then((h) => h.jsonValue());
    if (state.over) break;
    const move = await page.evaluate(() => {
      const moves = window.vorelPage.game.moves({ verbose: true });
      return moves[Math.floor(Math.random() * moves.length)];
    });
    if (move.promotion) await page.selectOption('#promotion', move.promotion);
    const before = await page.evaluate(() => window.vorelPage.game.history().length);
    await clickMove(page, move.from, move.to);
    await page.waitForFunction((n) => window.vorelPage.game.history().length > n, before, { timeout: 10000 })
      .catch(async (e) => {
        await page.screenshot({ path: path.join(os.tmpdir(), 'vorel-click-failed.png') });
        throw new Error(`${move.from}${move.to} not taken by the board (${await page.evaluate(() => window.vorelPage.game.fen())}): ${e.message}`);
      });
  }
  const result = await page.evaluate(() => ({ over: window.vorelPage.game.isGameOver(), pgn: window.vorelPage.game.pgn() }));
  assert.ok(result.over, 'the game ended');
  await page.click('#export-pgn');
  const pgn = await page.inputValue('#pgn');
  assert.match(pgn, /1\. [a-hNBRQKO]/);
  assert.deepEqual(errors, []);
  await page.context().close();
});

test('without cross-origin isolation: one thread, and "stop" still ends an analysis',
  { skip: skip || (!haveOneThread && 'no one-thread build in build-wasm-st'), timeout: 900000 }, async (t) => {
    const { page, errors, readyMs } = await openPage(plainServer.url);
    assert.equal(await page.evaluate(() => self.crossOriginIsolated), false);
    assert.equal(await page.evaluate(() => window.vorelPage.engine.options.Threads.max), 1);
    assert.match(await page.textContent('#engine-info'), /1 thread \(this page is not cross-origin isolated\)/);
    t.diagnostic(`one-thread engine ready ${readyMs} ms after the page was asked for`);

    const inBrowser = await browserBench(page);
    const native = nativeBench();
    t.diagnostic(`one-thread browser bench: ${fromBench(inBrowser, 'Nodes searched')} nodes, ${fromBench(inBrowser, 'Nodes/second')} nodes/s`);
    if (native !== null) assert.equal(fromBench(inBrowser, 'Nodes searched'), fromBench(native, 'Nodes searched'));

    await page.selectOption('#movetime', '500');
    await clickMove(page, 'd2', 'd4');
    await page.waitForFunction(() => window.vorelPage.replies === 1, null, { timeout: 60000 });

    // An infinite analysis, answered "isready" while it runs, then stopped by
    // going back to play: the worker is not blocked by the search.
    await page.selectOption('#mode', 'analyse');
    await page.waitForFunction(() => window.vorelPage.searching === 'analysis' && (window.vorelPage.lastInfo || {}).depth >= 10,
      null, { timeout: 120000 });
    const ready = await page.evaluate(() => {
      const e = window.vorelPage.engine;
      const p = e.waitFor((l) => l === 'readyok', 5000).then(() => true, () => false);
      e.send('isready');
      return p;
    });
    assert.ok(ready, 'readyok during the search');
    await page.selectOption('#mode', 'play');
    await page.waitForFunction(() => !window.vorelPage.searching, null, { timeout: 5000 });
    assert.deepEqual(errors, []);
    await page.context().close();
  });
