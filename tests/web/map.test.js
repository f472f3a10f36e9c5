// The map of the rules in the real workbench: the example files give the shapes expected,
// the map follows the editor, a shape selects its line, the saved SVG holds every shape.
'use strict';

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const h = require('./harness');

let w;
before(async () => {
  w = await h.world({ files: { 'site.cfg': h.example('site.cfg'), 'site.rul': h.example('site.rul') } });
});
after(async () => { if (w) await w.close(); });

// The shapes on the map as "number kind action", in rule order, and the station's label.
async function shapes(page) {
  return page.$$eval('#map [data-rule]', (els) => els
    .map((e) => `${e.getAttribute('data-rule')} ${e.getAttribute('data-kind')} ${e.getAttribute('data-action')}`)
    .sort((a, b) => parseInt(a, 10) - parseInt(b, 10)));
}

async function openFile(page, name) {
  await page.click('#tab-files');
  await page.click(`#files-body button[aria-label^="Open ${name},"]`);
  await h.waitState(page, () => document.getElementById('check-summary').classList.contains('ok'));
}

// The 1-based line of the editor's selection.
const selectedLine = (page) => page.evaluate(() => {
  const ta = document.getElementById('text');
  return ta.value.slice(0, ta.selectionStart).split('\n').length;
});

// Replaces one line of the open file in the editor, as typing would.
async function replaceLine(page, from, to) {
  await page.evaluate(([a, b]) => {
    const ta = document.getElementById('text');
    ta.value = ta.value.replace(a, b);
    ta.dispatchEvent(new Event('input', { bubbles: true }));
  }, [from, to]);
}

// Shows the map and lets it settle: a view coming out of hiding fits itself on the next frame.
async function showMap(page) {
  await page.click('#tab-map');
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
}

// How many times the page has asked for the land asset since it loaded.
const landFetches = (page) => page.evaluate(() => performance.getEntriesByType('resource')
  .filter((e) => new URL(e.name).pathname.endsWith('/land.json')).length);

// Which view is shown, which file the editor holds, and whether the editor has the focus.
const where = (page) => page.evaluate(() => ({
  view: [...document.querySelectorAll('section.view')].filter((v) => !v.hidden).map((v) => v.id),
  file: (document.querySelector('#doc-tabs [aria-selected="true"]') || {}).textContent || '',
  focused: document.activeElement === document.getElementById('text'),
}));

const centre = (page, sel) => page.$eval(sel, (e) => { const r = e.getBoundingClientRect(); return [r.x + r.width / 2, r.y + r.height / 2]; });

test('the example files give exactly the expected shapes, in pass and drop styles, and the station', async () => {
  const { page } = w;
  await openFile(page, 'site.cfg');
  await openFile(page, 'site.rul');
  // The land outlines are the page's largest file: fetched when the map is first shown, once.
  assert.equal(await landFetches(page), 0, 'no land.json before the map is shown');
  await showMap(page);
  await page.waitForSelector('#map [data-rule="8"]');
  await h.waitState(page, () => (document.querySelector('#map [data-layer="land"] path').getAttribute('d') || '').startsWith('M'));
  await page.click('#tab-files');
  await showMap(page);
  assert.equal(await landFetches(page), 1);
  // The call rules (1 to 4) are no places and are not drawn.
  assert.deepEqual(await shapes(page), ['5 circle pass', '6 compass pass', '7 rectangle drop', '8 sector drop']);
  const fills = await page.$$eval('#map [data-rule] > path', (els) => els.map((e) => `${e.parentNode.getAttribute('data-action')} ${e.getAttribute('fill')} ${e.getAttribute('stroke-dasharray') || 'solid'}`));
  for (const f of fills) assert.match(f, /^(pass url\(#orvmap-pass\) solid|drop url\(#orvmap-drop\) 7 4)$/);
  assert.equal(await page.textContent('#map [data-kind="station"]'), 'AB1CD-9');
  // Each shape is labelled with its number and named by its drules line.
  assert.equal(await page.textContent('#map [data-rule="7"] text'), '7');
  assert.match(await page.getAttribute('#map [data-rule="7"]', 'aria-label'), /^Rule 7, drop rectangle: Drop {3}rectangle 00 {3}46\.000000/);
  const foot = await page.textContent('#map [data-layer="footer"]');
  assert.ok(foot.includes('Land: Natural Earth (public domain)') && foot.includes('Our readings'), foot);
  // Hovering a shape shows its line as drules prints it.
  await page.hover('#map [data-rule="5"] text');
  await page.waitForSelector('#map [data-layer="tooltip"][visibility="visible"]');
  assert.match(await page.textContent('#map [data-layer="tooltip"]'), /^5: Pass {3}circle {4}00 {3}25\.000 mi R, 45\.400002/);
  await page.mouse.move(5, 5);
});

// The documentation's pictures of the example files: the whole map, and closer in on the
// rules off the coast of Europe.
test('screenshots of the map', { skip: !process.env.ORVHOST_SCREENSHOTS }, async () => {
  const { page } = w;
  await page.setViewportSize({ width: 1280, height: 800 });
  await showMap(page);
  await page.click('#map [data-tool="fit"]');
  await page.mouse.move(5, 5);
  await page.waitForTimeout(200);
  const dir = path.join(h.root, 'doc', 'images');
  fs.mkdirSync(dir, { recursive: true });
  await page.screenshot({ path: path.join(dir, 'map.png') });
  // Drag the rectangle's middle to the middle of the map, then zoom in about it.
  const [x, y] = await centre(page, '#map [data-rule="7"] text');
  const [mx, my] = await centre(page, '#map');
  await page.mouse.move(x, y);
  await page.mouse.down();
  await page.mouse.move(mx, my, { steps: 8 });
  await page.mouse.up();
  await page.focus('#map');
  for (let i = 0; i < 6; i++) await page.keyboard.press('+');
  await page.mouse.move(5, 5);
  await page.waitForTimeout(200);
  await page.screenshot({ path: path.join(dir, 'map-rules.png') });
  await page.click('#map [data-tool="fit"]');
});

test('editing a rule moves its shape; a faulty line removes it; mending it brings it back', async () => {
  const { page } = w;
  await page.click('#tab-files');
  const circle = 'pass circle 25, 45.4d, -10.7d';
  await showMap(page);
  await page.click('#map [data-tool="fit"]');
  const d0 = await page.getAttribute('#map [data-rule="5"] > path', 'd');
  const [, y0] = await centre(page, '#map [data-rule="5"] > path');
  await page.click('#tab-files');
  await replaceLine(page, circle, 'pass circle 25, 44.4d, -10.7d');
  await showMap(page);
  await h.waitState(page, (d) => document.querySelector('#map [data-rule="5"] > path').getAttribute('d') !== d, d0);
  const [, y1] = await centre(page, '#map [data-rule="5"] > path');
  assert.ok(y1 > y0 + 5, `a degree further south is lower on the map: ${y0} -> ${y1}`);

  await page.click('#tab-files');
  await replaceLine(page, 'pass circle 25, 44.4d, -10.7d', 'pass circle 0, 44.4d, -10.7d');
  await h.waitState(page, () => document.getElementById('check-summary').classList.contains('bad'));
  await h.waitState(page, () => !document.querySelector('#map [data-rule="5"]'));
  // The parser stops at the faulty line and compiles no rule, so no shape is left; the map
  // still shows the land and the station.
  assert.deepEqual(await shapes(page), []);
  assert.equal(await page.$$eval('#map [data-kind="station"]', (e) => e.length), 1);
  assert.ok((await page.getAttribute('#map [data-layer="land"] path', 'd')).startsWith('M'), 'land is drawn');

  await replaceLine(page, 'pass circle 0, 44.4d, -10.7d', circle);
  await page.waitForSelector('#map [data-rule="5"]', { state: 'attached' });
  assert.deepEqual(await shapes(page), ['5 circle pass', '6 compass pass', '7 rectangle drop', '8 sector drop']);
});

test('clicking a shape or pressing Enter on it shows its line selected in the Rules editor; moving to a line highlights its shape', async () => {
  const { page } = w;
  // The Configuration file in the editor: picking a shape brings the Rules file back.
  await page.click('#tab-files');
  await page.click('#doc-tabs button:has-text("site.cfg")');
  await showMap(page);
  await page.click('#map [data-rule="5"] text');
  const picked = await where(page);
  assert.deepEqual(picked.view, ['view-files']);
  assert.match(picked.file, /site\.rul/);
  assert.ok(picked.focused, 'the editor has the focus');
  assert.equal(await selectedLine(page), 26);
  await showMap(page);
  await page.focus('#map [data-rule="7"]');
  await page.keyboard.press('Enter');
  assert.deepEqual((await where(page)).view, ['view-files']);
  assert.equal(await selectedLine(page), 28);
  // Zooming redraws every shape; the focused one keeps the focus.
  await showMap(page);
  await page.focus('#map [data-rule="7"]');
  await page.keyboard.press('+');
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  assert.equal(await page.evaluate(() => document.activeElement.getAttribute('data-rule')), '7');
  // The editor's cursor on the sector's line lights up the sector.
  await page.click('#tab-files');
  await page.evaluate(() => {
    const ta = document.getElementById('text');
    const at = ta.value.indexOf('drop sector');
    ta.focus();
    ta.setSelectionRange(at, at);
    ta.dispatchEvent(new KeyboardEvent('keyup', { bubbles: true }));
  });
  await page.waitForSelector('#map [data-rule="8"][data-highlight="true"]', { state: 'attached' });
  assert.equal(await page.$$eval('#map [data-highlight]', (e) => e.length), 1);
  // ...and keeps it through a redraw.
  await showMap(page);
  await page.focus('#map');
  await page.keyboard.press('-');
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  assert.deepEqual(await page.$$eval('#map [data-highlight]', (e) => e.map((x) => x.getAttribute('data-rule'))), ['8']);
});

test('zoom and pan by keyboard, wheel and drag, and fit brings the rules back', async () => {
  const { page } = w;
  await showMap(page);
  await page.click('#map [data-tool="fit"]');
  const view = () => page.evaluate(() => window.OrvMap.view());
  const v0 = await view();
  await page.focus('#map');
  await page.keyboard.press('+');
  await page.waitForTimeout(50);
  const v1 = await view();
  assert.ok(v1.k > v0.k * 1.5, 'plus zooms in');
  await page.keyboard.press('ArrowLeft');
  assert.ok((await view()).cx < v1.cx, 'the left arrow pans west');
  const box = await page.$eval('#map', (e) => { const r = e.getBoundingClientRect(); return { x: r.x, y: r.y, w: r.width, h: r.height }; });
  await page.mouse.move(box.x + box.w / 2, box.y + box.h / 2);
  await page.mouse.wheel(0, 400);
  await page.waitForTimeout(50);
  assert.ok((await view()).k < v1.k, 'the wheel zooms out');
  const before = await view();
  await page.mouse.move(box.x + 300, box.y + 300);
  await page.mouse.down();
  await page.mouse.move(box.x + 400, box.y + 350, { steps: 5 });
  await page.mouse.up();
  const dragged = await view();
  assert.ok(dragged.cx < before.cx && dragged.cy < before.cy, 'dragging right and down shows what lies west and north');
  await page.keyboard.press('0');
  await page.waitForTimeout(50);
  const fitted = await view();
  assert.ok(Math.abs(fitted.k - v0.k) < v0.k * 1e-6 && Math.abs(fitted.cx - v0.cx) < 1e-6, '0 fits again');
  assert.deepEqual(w.browser.errors, []);
});

test('the saved SVG parses and holds every shape, the station, the land and the attribution', async () => {
  const { page } = w;
  await showMap(page);
  const [download] = await Promise.all([page.waitForEvent('download'), page.click('#map [data-tool="save"]')]);
  const file = await download.path();
  const text = fs.readFileSync(file, 'utf8');
  assert.ok(text.startsWith('<?xml'), 'a standalone SVG file');
  const parsed = await page.evaluate((svg) => {
    const doc = new DOMParser().parseFromString(svg, 'image/svg+xml');
    return {
      error: !!doc.querySelector('parsererror'),
      root: doc.documentElement.namespaceURI,
      rules: [...doc.querySelectorAll('[data-rule]')].map((e) => `${e.getAttribute('data-rule')} ${e.getAttribute('data-kind')}`).sort(),
      station: doc.querySelectorAll('[data-kind="station"]').length,
      land: (doc.querySelector('[data-layer="land"] path') || { getAttribute: () => '' }).getAttribute('d').length,
      titles: [...doc.querySelectorAll('[data-rule] > title')].length,
      tools: doc.querySelectorAll('[data-tool]').length,
    };
  }, text);
  assert.deepEqual(parsed.rules, ['5 circle', '6 compass', '7 rectangle', '8 sector']);
  assert.equal(parsed.error, false);
  assert.equal(parsed.root, 'http://www.w3.org/2000/svg');
  assert.equal(parsed.station, 1);
  assert.equal(parsed.titles, 4, 'each shape keeps its line as a tooltip');
  assert.equal(parsed.tools, 0, 'the toolbar stays behind');
  assert.ok(parsed.land > 1000);
  assert.ok(text.includes('Land: Natural Earth (public domain)'));
  // The saved file opens as an image on its own too.
  const size = await page.evaluate(async (svg) => {
    const img = new Image();
    img.src = URL.createObjectURL(new Blob([svg], { type: 'image/svg+xml' }));
    await img.decode();
    return [img.naturalWidth, img.naturalHeight];
  }, text);
  assert.ok(size[0] > 200 && size[1] > 150, `image ${size}`);
});

test('axe-core finds no serious or critical violation in the map', async () => {
  const browser = await h.startBrowser({ bypassCSP: true });
  try {
    const page = await browser.context.newPage();
    await page.goto(w.server.url);
    await openFile(page, 'site.cfg');
    await openFile(page, 'site.rul');
    await showMap(page);
    await page.waitForSelector('#map [data-rule="8"]');
    await page.addScriptTag({ path: require.resolve('axe-core/axe.min.js') });
    const result = await page.evaluate(() => window.axe.run('#view-map', { resultTypes: ['violations'] }));
    const serious = result.violations.filter((v) => v.impact === 'serious' || v.impact === 'critical')
      .map((v) => `${v.id} (${v.impact}) ${v.help}: ${v.nodes.map((n) => n.target.join(' ')).join(', ')}`);
    assert.deepEqual(serious, []);
  } finally {
    await browser.close();
  }
});

// Not a pass-or-fail test: the redraw of a 50-rule file, as the server's check returns it,
// timed in the page and reported (the figure for one frame is 16 ms).
test('benchmark: redraw after a keystroke in a 50-rule file', async (t) => {
  const { page } = w;
  const lines = ['drop implicit'];
  for (let i = 0; i < 50; i++) {
    const lat = (45 + (i % 7) * 0.1).toFixed(2), lon = (-103.5 + (i % 11) * 0.1).toFixed(2);
    const kind = ['circle', 'rectangle', 'compass', 'sector'][i % 4];
    const action = i % 3 ? 'pass' : 'drop';
    lines.push(kind === 'circle' ? `${action} circle ${3 + (i % 9)}, ${lat}d, ${lon}d`
      : kind === 'rectangle' ? `${action} rectangle ${lat}d, ${lon}d, ${(lat - 0.2).toFixed(2)}d, ${(Number(lon) + 0.3).toFixed(2)}d`
      : kind === 'compass' ? `${action} compass ${['N', 'NE', 'E', 'SE', 'S', 'SW', 'W', 'NW'][i % 8]}, ${lat}d, ${lon}d`
      : `${action} sector ${(i * 17) % 360}d, ${(i * 17 + 40) % 360}d, ${i % 3}${i % 5 ? `, ${10 + (i % 7)}` : ''}`);
  }
  lines.length = 50; // 49 rules and the implicit line: the file's limit counts both
  await showMap(page);
  const figures = await page.evaluate(async (text) => {
    const post = (kind, body) => fetch('/api/check', { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ kind, text: body, name: `bench.${kind === 'config' ? 'cfg' : 'rul'}` }) }).then((r) => r.json());
    const rules = await post('rules', text);
    const config = await post('config', 'call ab1cd\nssid 9\nlat 45:22:33\nlon -103:30:00\n');
    const data = { station: config.station, rules: rules.rules, implicit: rules.implicit };
    const svg = document.getElementById('map');
    const times = [];
    for (let i = 0; i < 120; i++) {
      const copy = JSON.parse(JSON.stringify(data));
      copy.rules[0].values.lat += (i % 5) * 1e-3;
      const t0 = performance.now();
      window.OrvMap.update(copy);
      svg.getBBox(); // style and layout of the new shapes
      times.push(performance.now() - t0);
    }
    times.sort((a, b) => a - b);
    return { ok: rules.ok, count: rules.rules.length, median: times[60], p95: times[114], max: times[119] };
  }, lines.join('\n'));
  assert.ok(figures.ok && figures.count === 49, JSON.stringify(figures));
  t.diagnostic(`map redraw, 49 position rules: median ${figures.median.toFixed(2)} ms, p95 ${figures.p95.toFixed(2)} ms, max ${figures.max.toFixed(2)} ms`);
});
