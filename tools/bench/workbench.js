// The workbench's benchmark (run by tools/bench/workbench.sh): a download and a firmware update
// through `orvhost --web` beside the same operations typed at the console, each against its
// own orvsim on the paced line, and the page's load time in Chromium on loopback. Figures are
// printed, never judged: median, min and max of RUNS runs.
'use strict';

const path = require('node:path');
const fs = require('node:fs');
const { performance } = require('node:perf_hooks');
const h = require(path.join(__dirname, '..', '..', 'tests', 'web', 'harness.js'));

const runs = Number(process.env.RUNS || 5);
const records = Number(process.env.RECORDS || 200);

function stats(xs) {
  const s = [...xs].sort((a, b) => a - b);
  return { median: s[Math.floor(s.length / 2)], min: s[0], max: s[s.length - 1] };
}
const fmt = (st, unit = 's', digits = 3) => `median ${st.median.toFixed(digits)} ${unit} (min ${st.min.toFixed(digits)}, max ${st.max.toFixed(digits)})`;

// A client of the HTTP API with the session cookie that the token grants.
async function client(server) {
  const first = await fetch(server.url, { redirect: 'manual' });
  const cookie = (first.headers.get('set-cookie') || '').split(';')[0];
  const call = async (method, route, body) => {
    const res = await fetch(`${server.base}${route.slice(1)}`, {
      method,
      headers: { Cookie: cookie, 'Content-Type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const data = await res.json().catch(() => null);
    if (!res.ok) throw new Error(`${method} ${route}: ${res.status} ${JSON.stringify(data)}`);
    return data;
  };
  // Starts an operation and waits for its end, answering its questions with `answers`.
  const operate = async (route, body, answers = []) => {
    await call('POST', route, body);
    const queue = [...answers];
    for (;;) {
      const s = await call('GET', '/api/state');
      if (s.question && queue.length) await call('POST', '/api/answer', { text: queue.shift() });
      else if (!s.busy) return s;
      await new Promise((r) => setTimeout(r, 5));
    }
  };
  return { call, operate };
}

async function viaConsole(files, commands) {
  const dir = h.scratch('bench-console');
  for (const [name, body] of Object.entries(files)) fs.writeFileSync(path.join(dir, name), body);
  const sim = await h.startSim(dir);
  const t0 = performance.now();
  const run = await h.consoleRun(dir, sim.slave, commands);
  const s = (performance.now() - t0) / 1000;
  await sim.stop();
  fs.rmSync(dir, { recursive: true, force: true });
  if (run.code !== 0) throw new Error(`console run ended with ${run.code}`);
  return s;
}

// The same commands through the workbench; the server is started before the clock, as an
// operator's workbench is running before the operation.
async function viaWorkbench(files, steps) {
  const dir = h.scratch('bench-web');
  for (const [name, body] of Object.entries(files)) fs.writeFileSync(path.join(dir, name), body);
  const simDir = h.scratch('bench-sim');
  const sim = await h.startSim(simDir);
  const server = await h.startServer(dir, sim.slave);
  const api = await client(server);
  const t0 = performance.now();
  for (const [route, body, answers] of steps) {
    const s = await api.operate(route, body, answers);
    if (s.last && !s.last.ok) throw new Error(`${route} failed: ${s.last.text}`);
  }
  const s = (performance.now() - t0) / 1000;
  await server.stop();
  await sim.stop();
  fs.rmSync(dir, { recursive: true, force: true });
  fs.rmSync(simDir, { recursive: true, force: true });
  return s;
}

async function pageLoads() {
  const dir = h.scratch('bench-page');
  const server = await h.startServer(dir, '/nonexistent');
  const browser = await h.startBrowser();
  const page = await browser.context.newPage();
  await page.goto(server.url); // the token's visit sets the cookie
  const times = [];
  const settled = [];
  for (let i = 0; i < Math.max(runs, 10); i++) {
    // The load event does not wait for what scripts fetch, so the page is also timed to the
    // end of the last file it fetched (the API's calls aside) within a second of loading; the
    // live events keep a connection open, so the network never falls quiet.
    await page.goto(server.base, { waitUntil: 'load' });
    await page.waitForTimeout(1000);
    const [load, last] = await page.evaluate(() => {
      const n = performance.getEntriesByType('navigation')[0];
      const ends = performance.getEntriesByType('resource')
        .filter((e) => !e.name.includes('/api/')).map((e) => e.responseEnd);
      return [n.loadEventEnd - n.startTime, Math.max(n.loadEventEnd, ...ends) - n.startTime];
    });
    times.push(load);
    settled.push(last);
  }
  const bytes = await page.evaluate(() => performance.getEntriesByType('resource')
    .concat(performance.getEntriesByType('navigation'))
    .filter((e) => !e.name.includes('/api/'))
    .reduce((a, e) => a + (e.transferSize || 0), 0));
  await browser.close();
  await server.stop();
  fs.rmSync(dir, { recursive: true, force: true });
  return { times, settled, bytes };
}

function printPage(p) {
  console.log(`page load on loopback, ${p.times.length} loads:`);
  console.log(`  to the load event        ${fmt(stats(p.times), 'ms', 1)}`);
  console.log(`  to the last file fetched ${fmt(stats(p.settled), 'ms', 1)}; ${p.bytes} bytes transferred`);
}

(async () => {
  if (process.env.ONLY === 'page') return printPage(await pageLoads());
  const files = { 'site.cfg': h.example('site.cfg'), 'site.rul': h.example('site.rul') };
  const image = h.hexImage(records);
  const dl = { console: [], web: [] };
  const fw = { console: [], web: [] };
  for (let i = 0; i < runs; i++) {
    dl.console.push(await viaConsole(files, ['configure site.cfg', 'rules site.rul', 'connect 1', 'download', 'exit']));
    dl.web.push(await viaWorkbench(files, [
      ['/api/load', { config: 'site.cfg', rules: 'site.rul' }],
      ['/api/connect', { port: '1', rate: null }],
      ['/api/download'],
    ]));
    fw.console.push(await viaConsole({ 'image.hex': image }, ['firmware 1 image.hex', 'y', '', 'exit']));
    fw.web.push(await viaWorkbench({ 'image.hex': image }, [['/api/firmware', { port: '1', file: 'image.hex' }, ['y', '']]]));
  }
  console.log(`download (example files, paced line), ${runs} runs:`);
  console.log(`  console   ${fmt(stats(dl.console))}`);
  console.log(`  workbench ${fmt(stats(dl.web))}`);
  console.log(`firmware update (${records} records, paced line), ${runs} runs:`);
  console.log(`  console   ${fmt(stats(fw.console))}`);
  console.log(`  workbench ${fmt(stats(fw.web))}`);
  printPage(await pageLoads());
})().catch((e) => { console.error(`workbench.js: ${e.stack || e}`); process.exit(1); });
