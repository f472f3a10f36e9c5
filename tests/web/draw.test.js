// The map as an editor in the real workbench: each kind drawn by pointer and by keyboard
// writes its line into the open Rules file, a dragged handle rewrites its rule's line with
// the comment kept, the dragged station rewrites the Configuration's position, undo and redo
// take one step each, and a 51st rule is refused.
'use strict';

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const h = require('./harness');

const FIFTY = ['drop implicit'].concat(Array.from({ length: 49 }, (_, i) => `pass circle ${1 + i}, ${(40 + i * 0.1).toFixed(1)}d, -100d`)).join('\n') + '\n';
// The circle's line carries a comment, which a dragged handle must keep.
const RULES = h.example('site.rul').replace('pass circle 25, 45.4d, -10.7d', 'pass circle 25, 45.4d, -10.7d,# the harbour');

let w;
before(async () => {
  w = await h.world({ files: { 'site.cfg': h.example('site.cfg'), 'site.rul': RULES, 'full.rul': FIFTY } });
});
after(async () => { if (w) await w.close(); });

// Opens a file in the editor and has it checked, which makes it the file the map shows (and
// the one the tools write into): the map follows the last file checked.
async function openFile(page, name) {
  await page.click('#tab-files');
  await page.click(`#files-body button[aria-label^="Open ${name},"]`);
  // The file is fetched first: the input event must reach it, not the file shown before.
  await h.waitState(page, (n) => ((document.querySelector('#doc-tabs [aria-selected="true"]') || {}).textContent || '').includes(n), name);
  await page.evaluate(() => document.getElementById('text').dispatchEvent(new Event('input', { bubbles: true })));
  await h.waitState(page, (n) => {
    const e = window.OrvEditor, kind = n.endsWith('.cfg') ? 'config' : 'rules';
    const d = e && e.doc(kind);
    return d && d.name === n && e.checked(d) && document.getElementById('check-summary').classList.contains('ok');
  }, name);
}

async function showMap(page) {
  await page.click('#tab-map');
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
}

const docText = (page, kind) => page.evaluate((k) => window.OrvEditor.doc(k).text, kind);
const status = (page) => page.textContent('#map-draw-status');

// The lines of `now` that `before` does not have.
function added(before, now) {
  const old = new Set(before.split('\n'));
  return now.split('\n').filter((l) => !old.has(l));
}

// Page coordinates of the map's centre, and the point under a page position.
const mapBox = (page) => page.$eval('#map', (e) => { const r = e.getBoundingClientRect(); return { x: r.x, y: r.y, w: r.width, h: r.height }; });
const pointAt = (page, [x, y]) => page.evaluate(([px, py]) => {
  const r = document.getElementById('map').getBoundingClientRect();
  return window.OrvDrawGeo.screenToLatLon(window.OrvMap.view(), px - r.x, py - r.y);
}, [x, y]);
const screenOf = (page, lat, lon) => page.evaluate(([a, b]) => {
  const r = document.getElementById('map').getBoundingClientRect();
  const [x, y] = window.OrvDrawGeo.latLonToScreen(window.OrvMap.view(), a, b);
  return [r.x + x, r.y + y];
}, [lat, lon]);
const geo = (page, fn, args) => page.evaluate(([f, a]) => window.OrvGeo[f](...a), [fn, args]);

// Pixels per mile as the scale bar shows them: its mile bar's length over its label.
const scaleBarPxPerMile = (page) => page.evaluate(() => {
  const sb = document.querySelector('#map [data-layer="scale"]');
  const len = Number(/h([\d.]+)/.exec(sb.querySelector('path').getAttribute('d'))[1]);
  const miles = Number(/([\d.]+) mi/.exec(sb.textContent)[1]);
  return len / miles;
});

async function drag(page, from, to) {
  await page.mouse.move(from[0], from[1]);
  await page.mouse.down();
  await page.mouse.move((from[0] + to[0]) / 2, (from[1] + to[1]) / 2);
  await page.mouse.move(to[0], to[1], { steps: 4 });
  await page.mouse.up();
}

// Pans the map (by dragging it) to put a point in the middle, then zooms in until the scale
// bar shows at least `ppm` pixels per mile.
async function closeTo(page, lat, lon, ppm) {
  await page.click('#map [data-tool="fit"]');
  await page.evaluate(() => window.OrvMap.redraw());
  const b = await mapBox(page);
  await drag(page, await screenOf(page, lat, lon), [b.x + b.w / 2, b.y + b.h / 2]);
  await page.focus('#map');
  for (let i = 0; i < 30 && (await scaleBarPxPerMile(page)) < ppm; i++) {
    await page.keyboard.press('+');
    await page.evaluate(() => window.OrvMap.redraw());
  }
}

// Presses a tool's button; for a tool that stays on, only when it is not already in the
// state wanted (a test that failed half-way may have left one on).
async function tool(page, id, on) {
  const sel = `#map [data-tool="draw-${id}"]`;
  if (on !== undefined && (await page.getAttribute(sel, 'aria-pressed')) === String(on)) return;
  await page.click(sel);
}

const numbers = (line) => (line.match(/-?\d+(\.\d+)?(?=d)/g) || []).map(Number);
const near = (a, b, tol, what) => assert.ok(Math.abs(a - b) <= tol, `${what}: ${a} is not within ${tol} of ${b}`);

test('a sector needs the station: without a Configuration the page says so and writes nothing', async () => {
  const { page } = w;
  await openFile(page, 'site.rul');
  await showMap(page);
  const before = await docText(page, 'rules');
  await tool(page, 'sector', true);
  assert.match(await status(page), /no Configuration gives its position/);
  const b = await mapBox(page);
  await drag(page, [b.x + b.w / 2, b.y + b.h / 2], [b.x + b.w / 2 + 60, b.y + b.h / 2 + 40]);
  assert.equal(await docText(page, 'rules'), before);
  await tool(page, 'sector', false);
});

// Each kind drawn by pointer from the map's centre (a) to an offset (b), and by keyboard:
// Enter at the centre, arrow keys (8 px each), Enter. The check of each is what the line
// holds against the coordinates under those points.
const KINDS = [
  { kind: 'circle', by: [120, 0], keys: ['ArrowRight', 'ArrowRight', 'ArrowRight', 'ArrowDown'] },
  { kind: 'rectangle', by: [90, 60], keys: ['ArrowRight', 'ArrowRight', 'ArrowDown', 'ArrowDown', 'ArrowDown'] },
  { kind: 'compass', by: [50, -50], keys: ['ArrowUp', 'ArrowUp', 'ArrowLeft', 'ArrowLeft'] },
  { kind: 'sector', by: [0, 80], keys: ['ArrowDown', 'ArrowDown', 'ArrowDown', 'ArrowRight', 'ArrowRight'] },
];

async function expectLine(page, kind, line, a, b) {
  const st = await page.evaluate(() => window.OrvMap.data().station);
  const n = numbers(line);
  const tol = 1e-5 + 1e-9;
  if (kind === 'circle') {
    const m = /^pass circle ([\d.]+), /.exec(line);
    assert.ok(m, line);
    const r = await geo(page, 'distance', [a.lat, a.lon, b.lat, b.lon]);
    near(Number(m[1]), r, Math.max(0.006, r * 0.005), `${line}: radius`);
    near(n[0], a.lat, tol, 'centre latitude'); near(n[1], a.lon, tol, 'centre longitude');
  } else if (kind === 'rectangle') {
    assert.match(line, /^pass rectangle /);
    [a.lat, a.lon, b.lat, b.lon].forEach((v, i) => near(n[i], v, tol, `${line}: corner value ${i + 1}`));
  } else if (kind === 'compass') {
    assert.match(line, /^pass compass NW, |^pass compass NE, /);
    const word = /compass (\w+),/.exec(line)[1];
    const bearing = await geo(page, 'bearing', [a.lat, a.lon, b.lat, b.lon]);
    assert.equal(word, ['N', 'NE', 'E', 'SE', 'S', 'SW', 'W', 'NW'][Math.round(bearing / 45) % 8], line);
    near(n[0], a.lat, tol, 'point latitude'); near(n[1], a.lon, tol, 'point longitude');
  } else {
    assert.match(line, /^pass sector /);
    const b1 = await geo(page, 'bearing', [st.lat, st.lon, a.lat, a.lon]);
    const b2 = await geo(page, 'bearing', [st.lat, st.lon, b.lat, b.lon]);
    near(n[0], b1, tol, `${line}: angle1`); near(n[1], b2, tol, `${line}: angle2`);
  }
}

for (const k of KINDS) {
  test(`${k.kind} drawn by pointer and by keyboard writes its line, and the check draws it`, async () => {
    const { page } = w;
    await openFile(page, 'site.cfg');
    await openFile(page, 'site.rul');
    await showMap(page);
    const shapes = async () => (await page.$$('#map [data-rule]')).length;
    const b = await mapBox(page);
    // Pointer.
    const from = [Math.round(b.x + b.w / 2), Math.round(b.y + b.h / 2)], to = [from[0] + k.by[0], from[1] + k.by[1]];
    let before = await docText(page, 'rules');
    const n0 = await shapes();
    await tool(page, k.kind, true);
    const pa = await pointAt(page, from), pb = await pointAt(page, to);
    await drag(page, from, to);
    let lines = added(before, await docText(page, 'rules'));
    assert.equal(lines.length, 1, `${lines.join('\n')} ${await status(page)}`);
    await expectLine(page, k.kind, lines[0], pa, pb);
    await h.waitState(page, (n) => document.querySelectorAll('#map [data-rule]').length === n, n0 + 1);
    // Keyboard: the tool's button is pressed with Enter, the map keeps the keyboard.
    before = await docText(page, 'rules');
    await tool(page, k.kind, false);
    await page.focus(`#map [data-tool="draw-${k.kind}"]`);
    await page.keyboard.press('Enter');
    const start = await page.evaluate(() => { const c = window.OrvDraw.state.cursor; return { lat: c.lat, lon: c.lon }; });
    const [sx, sy] = await screenOf(page, start.lat, start.lon);
    await page.keyboard.press('Enter');
    let dx = 0, dy = 0;
    for (const key of k.keys) {
      await page.keyboard.press(key);
      dx += key === 'ArrowRight' ? 8 : key === 'ArrowLeft' ? -8 : 0;
      dy += key === 'ArrowDown' ? 8 : key === 'ArrowUp' ? -8 : 0;
    }
    const end = await pointAt(page, [sx + dx, sy + dy]);
    await page.keyboard.press('Enter');
    lines = added(before, await docText(page, 'rules'));
    assert.equal(lines.length, 1, lines.join('\n'));
    await expectLine(page, k.kind, lines[0], start, end);
    await h.waitState(page, (n) => document.querySelectorAll('#map [data-rule]').length === n, n0 + 2);
    await page.keyboard.press('Escape');
    // Undo twice brings the file back.
    await page.keyboard.press('Control+z');
    await page.keyboard.press('Control+z');
    await h.waitState(page, (n) => document.querySelectorAll('#map [data-rule]').length === n, n0);
  });
}

test('a circle dragged to what the scale bar shows as 25 miles has a radius of 25 within 1 %', async () => {
  const { page } = w;
  await openFile(page, 'site.cfg');
  await openFile(page, 'site.rul');
  await showMap(page);
  const b = await mapBox(page);
  const ppm = await scaleBarPxPerMile(page);
  const before = await docText(page, 'rules');
  await tool(page, 'circle', true);
  // The scale bar is true at the view's centre latitude: the circle is drawn there.
  const from = [b.x + b.w / 2, b.y + b.h / 2];
  await drag(page, from, [from[0] + 25 * ppm, from[1]]);
  const [line] = added(before, await docText(page, 'rules'));
  const r = Number(/^pass circle ([\d.]+),/.exec(line)[1]);
  near(r, 25, 0.25, `${line}: radius`);
  await tool(page, 'circle', false);
  await page.keyboard.press('Control+z');
  assert.equal(await docText(page, 'rules'), before);
});

test('a dragged handle rewrites its rule\'s line in place, the comment kept; undo and redo take one step', async () => {
  const { page } = w;
  await openFile(page, 'site.cfg');
  await openFile(page, 'site.rul');
  await showMap(page);
  await closeTo(page, 45.4, -10.7, 4);
  const original = await docText(page, 'rules');
  await tool(page, 'edit', true);
  // The circle is rule 5: Enter on its shape picks it while the edit tool is on, and shows
  // its handles instead of its line in the editor.
  await page.focus('#map [data-rule="5"]');
  await page.keyboard.press('Enter');
  await page.waitForSelector('#map [data-handle="rim"]');
  assert.ok(!(await page.isHidden('#view-map')), 'the map stays shown');
  const rim = await page.$eval('#map [data-handle="rim"] circle', (c) => { const r = c.getBoundingClientRect(); return [r.x + r.width / 2, r.y + r.height / 2]; });
  const ppm = await scaleBarPxPerMile(page);
  await drag(page, rim, [rim[0] + 5 * ppm, rim[1]]);
  const lines = added(original, await docText(page, 'rules'));
  assert.equal(lines.length, 1, lines.join('\n'));
  assert.match(lines[0], /^pass circle [\d.]+, 45\.4d, -10\.7d,# the harbour$/);
  const r = Number(/circle ([\d.]+)/.exec(lines[0])[1]);
  assert.ok(r > 27 && r < 33, `${lines[0]}: about 30 miles`);
  const moved = await docText(page, 'rules');
  // The centre handle moves the centre and keeps the radius.
  const centre = await page.$eval('#map [data-handle="centre"] circle', (c) => { const q = c.getBoundingClientRect(); return [q.x + q.width / 2, q.y + q.height / 2]; });
  await drag(page, centre, [centre[0] - 40, centre[1] + 30]);
  const [line2] = added(moved, await docText(page, 'rules'));
  assert.match(line2, new RegExp(`^pass circle ${r}, [\\d.]+d, -[\\d.]+d,# the harbour$`));
  // One step each.
  await page.focus('#map');
  await page.keyboard.press('Control+z');
  assert.equal(await docText(page, 'rules'), moved);
  await page.keyboard.press('Control+z');
  assert.equal(await docText(page, 'rules'), original);
  await page.keyboard.press('Control+Shift+z');
  assert.equal(await docText(page, 'rules'), moved);
  await page.keyboard.press('Control+z');
  // A handle moves by keyboard too: each press a step of 8 px, Shift ten times that, and
  // presses in a row are one step of the history.
  await page.focus('#map [data-handle="rim"]');
  await page.keyboard.press('ArrowRight');
  await page.keyboard.press('Shift+ArrowRight');
  const [line3] = added(original, await docText(page, 'rules'));
  const r3 = Number(/circle ([\d.]+)/.exec(line3)[1]);
  near(r3, 25 + 88 / ppm, 0.02 * r3, `${line3}: radius after 88 px`);
  assert.match(line3, /,# the harbour$/);
  await page.keyboard.press('Control+z');
  assert.equal(await docText(page, 'rules'), original);
  await page.keyboard.press('Escape');
});

// Every handle moves by keyboard: focused, arrow keys, and the line holds the new value of
// that handle's arguments and the old ones of the rest.
const HANDLES = [
  { rule: 7, handle: 'corner2', keys: ['ArrowRight', 'ArrowRight', 'ArrowRight'],
    check: (line) => { const n = numbers(line); assert.deepEqual(n.slice(0, 3), [46, -12, 44.5], line); assert.ok(n[3] > -9.5, line); } },
  { rule: 7, handle: 'corner1', keys: ['ArrowUp'],
    check: (line) => { const n = numbers(line); assert.ok(n[0] > 46, line); assert.deepEqual(n.slice(1), [-12, 44.5, -9.5], line); } },
  { rule: 6, handle: 'direction', keys: ['Shift+ArrowDown'], check: (line) => assert.match(line, /^pass compass SE, 45:30:00, -10:42:00$/) },
  { rule: 6, handle: 'centre', keys: ['ArrowLeft'], check: (line) => assert.match(line, /^pass compass NE, 45:30:00, -10:4\d:[\d.]+$/) },
  { rule: 8, handle: 'outer', keys: ['ArrowUp', 'ArrowRight'], check: (line) => { const m = /^drop sector 10d, 80d, 0, ([\d.]+)$/.exec(line); assert.ok(m && Number(m[1]) > 5, line); } },
  { rule: 8, handle: 'inner', keys: ['ArrowUp', 'ArrowRight'], check: (line) => { const m = /^drop sector 10d, 80d, ([\d.]+), 5$/.exec(line); assert.ok(m && Number(m[1]) > 0, line); } },
  { rule: 8, handle: 'angle1', keys: ['Shift+ArrowUp'], check: (line) => { const m = /^drop sector ([\d.]+)d, 80d, 0, 5$/.exec(line); assert.ok(m && Number(m[1]) < 10, line); } },
];

test('every handle of every kind moves by keyboard and rewrites only its own values', async () => {
  const { page } = w;
  await openFile(page, 'site.cfg');
  await openFile(page, 'site.rul');
  await showMap(page);
  const original = await docText(page, 'rules');
  for (const c of HANDLES) {
    // The sector lies around the station, far from the other rules.
    const at = c.rule === 8 ? await page.evaluate(() => window.OrvMap.data().station) : { lat: 45.3, lon: -10.8 };
    await closeTo(page, at.lat, at.lon, c.rule === 8 ? 40 : 2);
    await tool(page, 'edit', true);
    await page.focus(`#map [data-rule="${c.rule}"]`);
    await page.keyboard.press('Enter');
    await page.focus(`#map [data-handle="${c.handle}"]`);
    for (const key of c.keys) await page.keyboard.press(key);
    const lines = added(original, await docText(page, 'rules'));
    assert.equal(lines.length, 1, `${c.handle}: ${lines.join('\n')}`);
    c.check(lines[0]);
    await page.keyboard.press('Control+z');
    assert.equal(await docText(page, 'rules'), original, `${c.handle}: undone`);
    await page.keyboard.press('Escape');
  }
  // The station's handle is the edit tool's first, and the keyboard moves it too.
  const cfg = await docText(page, 'config');
  await tool(page, 'edit', false);
  await tool(page, 'edit', true);
  assert.equal(await page.evaluate(() => document.activeElement.getAttribute('data-handle')), 'station');
  await page.keyboard.press('ArrowRight');
  const changed = added(cfg, await docText(page, 'config'));
  assert.deepEqual(changed.map((l) => l.split(/\s+/)[0]), ['lon'], changed.join('\n'));
  await page.keyboard.press('Control+z');
  assert.equal(await docText(page, 'config'), cfg);
  await page.keyboard.press('Escape');
});

test('the action and the notation picked are the ones written', async () => {
  const { page } = w;
  await openFile(page, 'site.cfg');
  await openFile(page, 'site.rul');
  await showMap(page);
  const before = await docText(page, 'rules');
  await tool(page, 'action');
  await tool(page, 'notation'); // from "as the file" (decimal degrees here) to the next
  await tool(page, 'notation');
  await tool(page, 'notation');
  await tool(page, 'notation'); // colon
  await tool(page, 'rectangle', true);
  const b = await mapBox(page);
  await drag(page, [b.x + b.w / 2, b.y + b.h / 2], [b.x + b.w / 2 + 80, b.y + b.h / 2 + 40]);
  const [line] = added(before, await docText(page, 'rules'));
  assert.match(line, /^drop rectangle -?\d+:\d\d:\d\d(\.\d)?, -?\d+:\d\d:\d\d(\.\d)?, -?\d+:\d\d:\d\d(\.\d)?, -?\d+:\d\d:\d\d(\.\d)?$/);
  await tool(page, 'rectangle', false);
  await page.keyboard.press('Control+z');
  assert.equal(await docText(page, 'rules'), before);
  await tool(page, 'notation'); // dotted
  await tool(page, 'notation'); // as the file again
  await tool(page, 'action');
  assert.match(await page.getAttribute('#map [data-tool="draw-notation"]', 'aria-label'), /as the file writes them/);
});

test('the dragged station rewrites the Configuration lines that give its position', async () => {
  const { page } = w;
  await openFile(page, 'site.cfg');
  await openFile(page, 'site.rul');
  await showMap(page);
  const station = await page.evaluate(() => window.OrvMap.data().station);
  await closeTo(page, station.lat, station.lon, 1);
  const original = await docText(page, 'config');
  await tool(page, 'edit', true);
  const st = await page.evaluate(() => window.OrvMap.data().station);
  const at = await screenOf(page, st.lat, st.lon);
  const to = [Math.round(at[0] + 70), Math.round(at[1] - 50)];
  const want = await pointAt(page, to);
  await drag(page, at, to);
  const now = await docText(page, 'config');
  // The file sets the latitude and the longitude last on their own lines, in the colon
  // notation: those two are rewritten, in it, and nothing else.
  const changed = added(original, now);
  assert.equal(changed.length, 2, changed.join('\n'));
  const lat = /^lat {9}(-?)(\d+):(\d\d):([\d.]+)$/.exec(changed[0]);
  const lon = /^lon {9}(-?)(\d+):(\d\d):([\d.]+)$/.exec(changed[1]);
  assert.ok(lat && lon, changed.join('\n'));
  const val = (m) => (m[1] ? -1 : 1) * (Number(m[2]) + Number(m[3]) / 60 + Number(m[4]) / 3600);
  near(val(lat), want.lat, 0.1 / 3600, 'latitude');
  near(val(lon), want.lon, 0.1 / 3600, 'longitude');
  await h.waitState(page, ([a, b]) => { const s = window.OrvMap.data().station; return s && Math.abs(s.lat - a) < 1e-4 && Math.abs(s.lon - b) < 1e-4; }, [want.lat, want.lon]);
  await page.keyboard.press('Control+z');
  assert.equal(await docText(page, 'config'), original);
  await page.keyboard.press('Escape');
});

test('undo after typing in the file leaves the typing alone and says why', async () => {
  const { page } = w;
  await openFile(page, 'site.cfg');
  await openFile(page, 'site.rul');
  await showMap(page);
  const before = await docText(page, 'rules');
  await tool(page, 'circle', true);
  const b = await mapBox(page);
  await drag(page, [b.x + b.w / 2, b.y + b.h / 2], [b.x + b.w / 2 + 30, b.y + b.h / 2]);
  await tool(page, 'circle', false);
  // Typing, as the editor sees it: a new value and an input event.
  await page.evaluate(() => {
    const ta = document.getElementById('text');
    ta.value = `${ta.value.replace(/\n*$/, '')}\npass src TYPED\n`;
    ta.dispatchEvent(new Event('input', { bubbles: true }));
  });
  const typed = await docText(page, 'rules');
  await page.focus('#map');
  await page.keyboard.press('Control+z');
  assert.equal(await docText(page, 'rules'), typed);
  assert.match(await status(page), /changed in the editor since/);
  // Put the file back as it was for the tests after this one.
  await page.evaluate((t) => window.OrvEditor.setText(window.OrvEditor.doc('rules'), t), before);
  await h.waitState(page, () => window.OrvEditor.checked(window.OrvEditor.doc('rules')));
});

test('a 51st rule is not drawn, and the page says why', async () => {
  const { page } = w;
  await openFile(page, 'full.rul');
  await showMap(page);
  const before = await docText(page, 'rules');
  await tool(page, 'circle', true);
  const b = await mapBox(page);
  await drag(page, [b.x + b.w / 2, b.y + b.h / 2], [b.x + b.w / 2 + 50, b.y + b.h / 2]);
  assert.equal(await docText(page, 'rules'), before);
  assert.match(await status(page), /already holds 50 rule and implicit lines.*51st/);
  await tool(page, 'circle', false);
});

test('a box dragged across the 180th meridian is written as the map reads it, and the page says so', async () => {
  const { page } = w;
  await openFile(page, 'site.cfg');
  await openFile(page, 'site.rul');
  await showMap(page);
  // The whole world first, so that the meridian is on the screen to be dragged to the middle.
  await page.click('#map [data-tool="fit"]');
  await page.focus('#map');
  for (let i = 0; i < 10; i++) await page.keyboard.press('-');
  await page.evaluate(() => window.OrvMap.redraw());
  const b = await mapBox(page);
  const from = await screenOf(page, 10, 179.999);
  await drag(page, from, [b.x + b.w / 2, b.y + b.h / 2]);
  for (let i = 0; i < 4; i++) await page.keyboard.press('+');
  await page.evaluate(() => window.OrvMap.redraw());
  const before = await docText(page, 'rules');
  await tool(page, 'rectangle', true);
  const c = [b.x + b.w / 2, b.y + b.h / 2];
  const pa = await pointAt(page, [c[0] - 60, c[1] - 40]), pb = await pointAt(page, [c[0] + 60, c[1] + 40]);
  await drag(page, [c[0] - 60, c[1] - 40], [c[0] + 60, c[1] + 40]);
  const [line] = added(before, await docText(page, 'rules'));
  const n = numbers(line);
  // Each longitude within -180..180: the east one as drawn, the west one a turn back.
  assert.ok(n[1] > 170 && n[1] < 180 && n[3] < -170 && n[3] > -180, line);
  near(n[1], await page.evaluate((x) => window.OrvGeo.normLon(x), pa.lon), 1e-5, 'east corner');
  near(n[3], await page.evaluate((x) => window.OrvGeo.normLon(x), pb.lon), 1e-5, 'west corner');
  assert.match(await status(page), /crosses the 180th meridian.*long way round/);
  await tool(page, 'rectangle', false);
  await page.keyboard.press('Control+z');
  assert.equal(await docText(page, 'rules'), before);
});

test('axe-core finds no serious or critical violation with the tools and handles shown', async () => {
  const browser = await h.startBrowser({ bypassCSP: true });
  try {
    const page = await browser.context.newPage();
    await page.goto(w.server.url);
    await openFile(page, 'site.cfg');
    await openFile(page, 'site.rul');
    await showMap(page);
    await page.waitForSelector('#map [data-rule="8"]');
    await tool(page, 'edit', true);
    await page.waitForSelector('#map [data-handle="station"]');
    await page.addScriptTag({ path: require.resolve('axe-core/axe.min.js') });
    const result = await page.evaluate(() => window.axe.run('#view-map', { resultTypes: ['violations'] }));
    const serious = result.violations.filter((v) => v.impact === 'serious' || v.impact === 'critical')
      .map((v) => `${v.id} (${v.impact}) ${v.help}: ${v.nodes.map((n) => n.target.join(' ')).join(', ')}`);
    assert.deepEqual(serious, []);
  } finally {
    await browser.close();
  }
});

test('screenshots of drawing and editing', { skip: !process.env.ORVHOST_SCREENSHOTS }, async () => {
  const { page } = w;
  await openFile(page, 'site.cfg');
  await openFile(page, 'site.rul');
  await showMap(page);
  const dir = path.join(h.root, 'doc', 'images');
  fs.mkdirSync(dir, { recursive: true });
  await closeTo(page, 45.3, -10.9, 2.2);
  const b = await mapBox(page);
  await tool(page, 'circle', true);
  const from = [b.x + b.w * 0.72, b.y + b.h * 0.35];
  await page.mouse.move(from[0], from[1]);
  await page.mouse.down();
  await page.mouse.move(from[0] + 50, from[1] + 30, { steps: 4 });
  await page.waitForTimeout(150);
  await page.screenshot({ path: path.join(dir, 'map-draw.png') });
  await page.mouse.up();
  await tool(page, 'circle', false);
  await page.keyboard.press('Control+z');
  await tool(page, 'edit', true);
  await page.evaluate(() => {
    const r = window.OrvMap.data().rules.find((x) => x.number === 7);
    window.OrvDraw.pick({ line: r.source_line, kind: r.kind });
  });
  const c = await page.$eval('#map [data-handle="corner2"] circle', (e) => { const q = e.getBoundingClientRect(); return [q.x + q.width / 2, q.y + q.height / 2]; });
  await page.mouse.move(c[0], c[1]);
  await page.mouse.down();
  await page.mouse.move(c[0] + 40, c[1] + 25, { steps: 4 });
  await page.waitForTimeout(300);
  await page.screenshot({ path: path.join(dir, 'map-edit.png') });
  await page.mouse.up();
  await page.keyboard.press('Control+z');
  await page.keyboard.press('Escape');
});
