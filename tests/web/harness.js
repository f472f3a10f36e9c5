// What every browser test stands on: orvsim on a fresh pseudo-terminal, `orvhost --web` in a
// scratch folder with COM1 mapped to that terminal, and Debian's Chromium driven headless by
// playwright-core, with a fresh profile and a record of every request the page makes.
'use strict';

const { spawn } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const http = require('node:http');
const readline = require('node:readline');
const { chromium } = require('playwright-core');

const root = path.resolve(__dirname, '..', '..');
const build = process.env.ORVHOST_BUILD_DIR || path.join(root, 'build');
const orvhost = path.join(build, 'orvhost');
const orvsim = path.join(build, 'orvsim');
const examples = path.join(root, 'examples');

function scratch(prefix) {
  return fs.mkdtempSync(path.join(os.tmpdir(), `orvhost-web-${prefix}-`));
}

// The first line a child writes on standard output, within `ms`.
function firstLine(child, what, ms = 10000) {
  return new Promise((resolve, reject) => {
    const rl = readline.createInterface({ input: child.stdout });
    const timer = setTimeout(() => reject(new Error(`${what} printed nothing within ${ms} ms`)), ms);
    child.once('exit', (code) => { clearTimeout(timer); reject(new Error(`${what} ended (${code}) before its first line`)); });
    rl.once('line', (line) => { clearTimeout(timer); rl.close(); resolve(line); });
  });
}

function ended(child, ms) {
  if (child.exitCode !== null || child.signalCode !== null) return Promise.resolve(child.exitCode);
  return new Promise((resolve) => {
    const timer = ms ? setTimeout(() => resolve(undefined), ms) : null;
    child.once('exit', (code) => { clearTimeout(timer); resolve(code); });
  });
}

// orvsim with its report and the firmware image it keeps in `dir`.
async function startSim(dir, extra = []) {
  const report = path.join(dir, 'sim-report.txt');
  const image = path.join(dir, 'sim-image.hex');
  const child = spawn(orvsim, ['--report', report, '--image', image, ...extra], { stdio: ['ignore', 'pipe', 'inherit'] });
  const slave = await firstLine(child, 'orvsim');
  return {
    slave,
    // orvsim writes its report as it ends.
    async stop() {
      child.kill('SIGTERM');
      await ended(child);
      return {
        report: fs.existsSync(report) ? fs.readFileSync(report, 'utf8') : '',
        image: fs.existsSync(image) ? fs.readFileSync(image, 'utf8') : '',
      };
    },
  };
}

// The workbench's program: the native orvhost, or the command in ORVHOST_TEST_HOST (the Wine
// leg's "wine .../orvhost.exe"), whose COM1 is the link dosdevices/com1 in the prefix that
// ORVHOST_TEST_WINEPREFIX names.
function hostCommand(slave) {
  const host = (process.env.ORVHOST_TEST_HOST || '').trim();
  if (!host) return [orvhost];
  const prefix = process.env.ORVHOST_TEST_WINEPREFIX;
  if (prefix) {
    const devices = path.join(prefix, 'dosdevices');
    fs.mkdirSync(devices, { recursive: true });
    const link = path.join(devices, 'com1');
    fs.rmSync(link, { force: true });
    fs.symlinkSync(slave, link);
  }
  return host.split(/\s+/);
}

// `orvhost --web` serving `dir`, with COM1 on `slave`.
async function startServer(dir, slave) {
  const [program, ...first] = hostCommand(slave);
  const child = spawn(program, [...first, '--web', '--web-port', '0', '--web-dir', dir], {
    cwd: dir,
    env: { ...process.env, ORVHOST_COM1: slave },
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  const line = await firstLine(child, 'orvhost --web', process.env.ORVHOST_TEST_HOST ? 60000 : 10000);
  const m = /^orvhost workbench: (http:\/\/127\.0\.0\.1:(\d+)\/)\?token=([0-9a-f]{32,})$/.exec(line);
  if (!m) throw new Error(`unexpected first line of orvhost --web: ${JSON.stringify(line)}`);
  return {
    url: line.slice('orvhost workbench: '.length),
    base: m[1],
    port: Number(m[2]),
    token: m[3],
    child,
    // The server waits for a running download or firmware update at the first SIGTERM and
    // stops at once at the second; a test that failed midway must not hang here.
    async stop() {
      child.kill('SIGTERM');
      let code = await ended(child, 10000);
      if (code === undefined) {
        child.kill('SIGTERM');
        code = await ended(child, 5000);
      }
      if (code === undefined) {
        child.kill('SIGKILL');
        code = await ended(child);
      }
      return code;
    },
  };
}

// The console program itself, `orvhost --echo`, fed `commands` on standard input in `dir`,
// with standard output and standard error in one file as a terminal would show them.
async function consoleRun(dir, slave, commands) {
  const out = path.join(dir, 'console-transcript.txt');
  const fd = fs.openSync(out, 'w');
  const child = spawn(orvhost, ['--echo'], { cwd: dir, env: { ...process.env, ORVHOST_COM1: slave }, stdio: ['pipe', fd, fd] });
  child.stdin.end(commands.map((c) => `${c}\n`).join(''));
  const code = await ended(child);
  fs.closeSync(fd);
  return { code, text: fs.readFileSync(out, 'latin1') };
}

// Chromium with a fresh profile. Every request the page makes is kept, so that a test can
// check that none leaves the server, and so is every script error and every refusal by the
// page's Content-Security-Policy. bypassCSP is only for injecting axe-core, which
// addScriptTag does as an inline script.
async function startBrowser({ bypassCSP = false } = {}) {
  const profile = scratch('profile');
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: process.env.ORVHOST_CHROMIUM || '/usr/bin/chromium',
    headless: true,
    viewport: { width: 1280, height: 800 },
    bypassCSP,
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  });
  const requests = [];
  const errors = [];
  context.on('request', (r) => requests.push(r.url()));
  context.on('page', (page) => {
    page.on('pageerror', (e) => errors.push(String(e)));
    page.on('console', (m) => { if (/Content.Security.Policy/i.test(m.text())) errors.push(m.text()); });
  });
  return {
    context,
    requests,
    errors,
    async close() {
      await context.close();
      fs.rmSync(profile, { recursive: true, force: true });
    },
  };
}

// A test's whole world: folder, simulator, server and browser, with `page` opened at the
// server's address (plus `query`, for ?config=&rules=).
async function world({ files = {}, sim = [], query = '' } = {}) {
  // The served folder sits alone inside a scratch folder of its own, so that a test can see
  // that nothing was written beside it.
  const outer = scratch('dir');
  const dir = path.join(outer, 'files');
  fs.mkdirSync(dir);
  for (const [name, text] of Object.entries(files)) fs.writeFileSync(path.join(dir, name), text);
  // orvsim's report and image live apart, so that the served folder holds only the files.
  const simDir = scratch('sim');
  const s = await startSim(simDir, sim);
  const server = await startServer(dir, s.slave);
  const browser = await startBrowser();
  const page = await browser.context.newPage();
  await page.goto(server.url + query);
  await page.waitForSelector('#st-conn');
  return {
    dir, sim: s, server, browser, page,
    async close() {
      await browser.close();
      await server.stop();
      const got = await s.stop();
      fs.rmSync(outer, { recursive: true, force: true });
      fs.rmSync(simDir, { recursive: true, force: true });
      return got;
    },
  };
}

// Every request the page made went to the server itself (data: URLs never leave the page).
function foreignRequests(w) {
  const origin = new URL(w.server.base).origin;
  return w.browser.requests.filter((u) => !u.startsWith('data:') && new URL(u).origin !== origin);
}

// A raw request, with exactly the headers given (Host included), for the server's refusals.
function rawRequest(port, { method = 'GET', path: p = '/', headers = {}, body } = {}) {
  return new Promise((resolve, reject) => {
    const req = http.request({ host: '127.0.0.1', port, method, path: p, headers, setHost: false }, (res) => {
      let data = '';
      res.setEncoding('utf8');
      res.on('data', (d) => { data += d; });
      res.on('end', () => resolve({ status: res.statusCode, headers: res.headers, body: data }));
    });
    req.on('error', reject);
    if (body !== undefined) req.write(body);
    req.end();
  });
}

// The page as a terminal shows it: a carriage return goes back to the line's start and what
// follows overwrites, bells show nothing. Used on the console program's own transcript.
function asTerminal(raw) {
  const lines = [];
  let line = '';
  let col = 0;
  for (const ch of raw) {
    if (ch === '\n') { lines.push(line); line = ''; col = 0; }
    else if (ch === '\r') col = 0;
    else if (ch === '\x07') continue;
    else if (ch === '\b') { if (col > 0) col--; }
    else { line = line.slice(0, col).padEnd(col) + ch + line.slice(col + 1); col++; }
  }
  lines.push(line);
  return lines.join('\n');
}

// Waits until `pred` (run in the page, with `arg`) holds, and answers its value. Playwright's
// waitForFunction evaluates a string inside the page, which the page's Content-Security-Policy
// rightly forbids, so the polling happens from here.
async function waitState(page, pred, arg, ms = 30000) {
  const end = Date.now() + ms;
  for (;;) {
    const value = await page.evaluate(pred, arg);
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out after ${ms} ms waiting for ${pred.toString().slice(0, 200)}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

// A screenshot of the page (1280x800 unless told) into doc/images/, when
// ORVHOST_SCREENSHOTS is set.
async function shot(page, name, width = 1280) {
  if (!process.env.ORVHOST_SCREENSHOTS) return;
  const dir = path.join(root, 'doc', 'images');
  fs.mkdirSync(dir, { recursive: true });
  await page.setViewportSize({ width, height: 800 });
  await page.waitForTimeout(150);
  await page.screenshot({ path: path.join(dir, `workbench-${name}.png`) });
}

// An Intel HEX image of `records` 16-byte data records and the end record.
function hexImage(records) {
  const lines = [];
  for (let k = 0; k < records; k++) {
    const addr = k * 16;
    const bytes = [16, addr >> 8, addr & 0xff, 0];
    for (let b = 0; b < 16; b++) bytes.push((k * 7 + b * 13) & 0xff);
    const sum = (256 - (bytes.reduce((a, x) => a + x, 0) & 0xff)) & 0xff;
    lines.push(`:${[...bytes, sum].map((x) => x.toString(16).toUpperCase().padStart(2, '0')).join('')}`);
  }
  lines.push(':00000001FF');
  return `${lines.join('\n')}\n`;
}

const example = (name) => fs.readFileSync(path.join(examples, name), 'utf8');

module.exports = {
  root, orvhost, orvsim, scratch, startSim, startServer, startBrowser, consoleRun, world,
  foreignRequests, rawRequest, asTerminal, waitState, shot, hexImage, example,
};
