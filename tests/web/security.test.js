// The server's refusals, as a hostile page or a rebound name would meet them, and the
// accessibility of every view in the real browser.
'use strict';

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const h = require('./harness');

let w;
let cookie;
let host;
let origin;
before(async () => {
  w = await h.world({ files: { 'site.cfg': h.example('site.cfg'), 'site.rul': h.example('site.rul') } });
  host = `127.0.0.1:${w.server.port}`;
  origin = `http://${host}`;
  const r = await h.rawRequest(w.server.port, { path: `/?token=${w.server.token}`, headers: { Host: host } });
  assert.equal(r.status, 200);
  const set = [].concat(r.headers['set-cookie'] || []).find((c) => c.startsWith(`orvhost_session_${w.server.port}=`));
  assert.ok(set, 'the token granted no session cookie');
  assert.match(set, /HttpOnly/i);
  assert.match(set, /SameSite=Strict/i);
  cookie = set.split(';')[0];
});
after(() => w && w.close());

test('requests without the token, from another Host or from another Origin are refused whatever the route', async () => {
  const port = w.server.port;
  const refused = [
    ['no token, no cookie', { path: '/', headers: { Host: host } }],
    ['no token on the API', { path: '/api/state', headers: { Host: host } }],
    ['a wrong token', { path: `/?token=${'0'.repeat(32)}`, headers: { Host: host } }],
    ['a wrong cookie', { path: '/api/state', headers: { Host: host, Cookie: `orvhost_session_${port}=00` } }],
    ['another Host with the token (DNS rebinding)', { path: `/?token=${w.server.token}`, headers: { Host: `evil.example:${port}` } }],
    ['another Host with the cookie', { path: '/api/files', headers: { Host: `evil.example:${port}`, Cookie: cookie } }],
    ['another Origin', { path: '/api/state', headers: { Host: host, Cookie: cookie, Origin: 'http://evil.example' } }],
    ['another Origin starting an operation', { method: 'POST', path: '/api/disconnect', headers: { Host: host, Cookie: cookie, Origin: 'http://evil.example', 'Content-Type': 'application/json' }, body: '{}' }],
    ['another port as Origin', { path: '/api/state', headers: { Host: host, Cookie: cookie, Origin: `http://127.0.0.1:${port + 1}` } }],
    ['a cross-site fetch', { path: '/api/state', headers: { Host: host, Cookie: cookie, 'Sec-Fetch-Site': 'cross-site' } }],
    ['an unknown route without the token', { path: '/nothing/here', headers: { Host: host } }],
  ];
  for (const [what, req] of refused) {
    const r = await h.rawRequest(port, req);
    assert.equal(r.status, 403, what);
    assert.ok(!/orvhost_session_/.test([].concat(r.headers['set-cookie'] || []).join()), `${what}: got a cookie`);
  }
  const allowed = [
    ['the cookie', { path: '/api/state', headers: { Host: host, Cookie: cookie } }],
    ['localhost as Host', { path: '/api/state', headers: { Host: `localhost:${port}`, Cookie: cookie } }],
    ['its own Origin', { path: '/api/state', headers: { Host: host, Cookie: cookie, Origin: origin } }],
  ];
  for (const [what, req] of allowed) assert.equal((await h.rawRequest(port, req)).status, 200, what);

  const page = await h.rawRequest(port, { path: '/', headers: { Host: host, Cookie: cookie } });
  assert.match(page.headers['content-security-policy'] || '', /script-src 'self'/);
  assert.equal(page.headers['x-content-type-options'], 'nosniff');
});

test('file names that leave the folder are refused and nothing is written outside it', async () => {
  const port = w.server.port;
  const parent = path.dirname(w.dir);
  const before = fs.readdirSync(parent).sort();
  const names = ['../escape.cfg', '..', '/tmp/escape.cfg', 'sub/escape.cfg', 'sub\\escape.cfg', '.hidden.cfg', 'C:escape.cfg', 'bad\x01name.cfg', `..${path.sep}escape.cfg`];
  for (const name of names) {
    const q = `name=${encodeURIComponent(name)}`;
    for (const [method, route] of [['GET', '/api/file'], ['PUT', '/api/file'], ['POST', '/api/upload'], ['POST', '/api/hexcheck']]) {
      const r = await h.rawRequest(port, { method, path: `${route}?${q}`, headers: { Host: host, Cookie: cookie, 'Content-Type': 'text/plain' }, body: method === 'GET' ? undefined : 'call x\n' });
      assert.equal(r.status, 400, `${method} ${route} ${JSON.stringify(name)}`);
      assert.ok(JSON.parse(r.body).error, `${method} ${route} ${JSON.stringify(name)}: no error text`);
    }
  }
  // A name with %00 in its encoding.
  const nul = await h.rawRequest(port, { path: '/api/file?name=site.cfg%00.txt', headers: { Host: host, Cookie: cookie } });
  assert.equal(nul.status, 400);
  assert.deepEqual(fs.readdirSync(parent).sort(), before, 'a file appeared beside the folder');
  assert.deepEqual(before, ['files']);
  assert.deepEqual(fs.readdirSync(w.dir).sort(), ['site.cfg', 'site.rul']);
});

test('axe-core finds no serious or critical violation on any view', async () => {
  const browser = await h.startBrowser({ bypassCSP: true });
  const page = await browser.context.newPage();
  await page.goto(w.server.url);
  const axe = require.resolve('axe-core/axe.min.js');
  // A view with content: an open file and its check.
  await page.click('#tab-files');
  await page.click('#files-body button[aria-label^="Open site.rul,"]');
  await h.waitState(page, () => document.getElementById('check-summary').classList.contains('ok'));
  await page.addScriptTag({ path: axe });
  const found = [];
  for (const view of ['ports', 'files', 'device', 'console', 'trace', 'map']) {
    await page.click(`#tab-${view}`);
    const result = await page.evaluate(() => window.axe.run(document, { resultTypes: ['violations'] }));
    for (const v of result.violations) {
      if (v.impact === 'serious' || v.impact === 'critical') {
        found.push(`${view}: ${v.id} (${v.impact}) ${v.help}: ${v.nodes.map((n) => n.target.join(' ')).join(', ')}`);
      }
    }
    if (view === 'map') await h.shot(page, 'map');
  }
  await browser.close();
  assert.deepEqual(found, []);
});

// The content that ends each view: at 420 px it can be scrolled to, and then it is seen, not
// clipped by a box that does not scroll.
const LAST_OF_VIEW = [
  ['ports', '#baud-form + p'],
  ['files', '#check-table tbody tr:last-child'],
  ['device', '#firmware-form + p'],
  ['console', '#console'],
  ['trace', '#trace'],
  ['map', '#map'],
];

test('at a narrow width every view fits without a sideways scroll bar, and its content can be scrolled to', async () => {
  const { page } = w;
  await page.waitForSelector('#ports-body tr');
  await page.click('#tab-files');
  await page.click('#files-body button[aria-label^="Open site.cfg,"]');
  await h.waitState(page, () => document.getElementById('check-summary').classList.contains('ok'));
  await page.setViewportSize({ width: 420, height: 800 });
  try {
    const unseen = [];
    for (const [view, last] of LAST_OF_VIEW) {
      await page.click(`#tab-${view}`);
      const wide = await page.evaluate(() => document.documentElement.scrollWidth - document.documentElement.clientWidth);
      assert.ok(wide <= 0, `${view} is ${wide} px too wide at 420 px`);
      if (view === 'files') await h.shot(page, 'narrow', 420);
      const seen = await page.evaluate((sel) => {
        const e = document.querySelector(sel);
        if (!e) return 'missing';
        e.scrollIntoView({ block: 'end' });
        const r = e.getBoundingClientRect();
        const x = Math.min(r.left + 10, window.innerWidth - 1), y = Math.max(r.top, Math.min(r.bottom - 4, window.innerHeight - 1));
        const top = document.elementFromPoint(x, y);
        return r.bottom <= window.innerHeight + 1 && r.top >= 0 && top && (top === e || e.contains(top)) ? 'seen' : `not seen (bottom ${r.bottom} of ${window.innerHeight})`;
      }, last);
      if (seen !== 'seen') unseen.push(`${view}: ${last} ${seen}`);
    }
    assert.deepEqual(unseen, []);
  } finally {
    await page.setViewportSize({ width: 1280, height: 800 });
  }
  assert.deepEqual(h.foreignRequests(w), []);
  assert.deepEqual(w.browser.errors, []);
});
