// Unit tests of the map's drawing geometry (drawgeo.js): screen to coordinates, radius and
// bearing, and the words a drawing writes into a Rules file, checked against orvhost's own
// parser when the binary is given (ORVHOST_BIN, as CTest does).
//   node --test tests/web/drawgeo.test.mjs
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, writeFileSync, rmSync, existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

const require = createRequire(import.meta.url);
const Geo = require('../../src/web/page/geo.js');
const D = require('../../src/web/page/drawgeo.js');

const near = (actual, expected, tol, what) =>
  assert.ok(Math.abs(actual - expected) <= tol, `${what}: ${actual} is not within ${tol} of ${expected}`);

function viewAt(lat, lon, k) {
  const c = Geo.project(lat, lon);
  return { cx: c.x, cy: c.y, k, w: 1000, h: 600 };
}

describe('screen and sphere', () => {
  test('a screen point maps back to the coordinates that were projected onto it', () => {
    for (const [lat, lon, k] of [[0, 0, 4], [45.4, -10.7, 400], [-62, 170, 50], [80, -179.9, 2000], [10, 179.99, 1e5]]) {
      const view = viewAt(lat + 0.3, lon - 0.2, k);
      const [sx, sy] = D.latLonToScreen(view, lat, lon);
      const p = D.screenToLatLon(view, sx, sy);
      near(p.lat, lat, 1e-9, `lat at ${lat},${lon}`);
      near(Geo.normLon(p.lon), lon, 1e-9, `lon at ${lat},${lon}`);
    }
  });

  test('across the 180th meridian the longitude stays continuous, and normLon brings it home', () => {
    const view = viewAt(0, 179.5, 200);
    const east = D.screenToLatLon(view, view.w / 2 + 1.0 * (Geo.WORLD / 360) * 200, view.h / 2);
    near(east.lon, 180.5, 1e-9, 'unwrapped');
    near(Geo.normLon(east.lon), -179.5, 1e-9, 'normalised');
  });

  test('a point above the map edge is read at the edge, never past a pole', () => {
    const view = viewAt(84, 0, 10);
    const p = D.screenToLatLon(view, 500, -5000);
    near(p.lat, Geo.MAX_LAT, 1e-9, 'clamped');
  });

  test('a drag of the pixels the scale bar gives for 25 miles is a radius of 25 miles', () => {
    for (const lat of [0, 45, 70]) {
      const view = viewAt(lat, 10, 3000);
      const px = 25 * Geo.unitsPerMile(lat) * view.k;
      const c = D.screenToLatLon(view, 500, 300);
      for (const [dx, dy] of [[px, 0], [0, px], [-px * 0.6, px * 0.8]]) {
        const e = D.screenToLatLon(view, 500 + dx, 300 + dy);
        near(Geo.distance(c.lat, c.lon, e.lat, e.lon), 25, 0.25, `radius at ${lat} towards ${dx},${dy}`);
      }
      near(D.milesPerPixel(view, lat) * px, 25, 1e-9, 'miles per pixel');
    }
  });

  test('a bearing snaps to the nearest compass word', () => {
    const cases = [[0, 'N'], [22.4, 'N'], [22.6, 'NE'], [90, 'E'], [181, 'S'], [247, 'SW'], [293, 'NW'], [338, 'N'], [-45, 'NW'], [720 + 45, 'NE']];
    for (const [b, w] of cases) assert.equal(D.compassWord(b), w, `bearing ${b}`);
  });
});

describe('angle words', () => {
  test('each notation writes the forms the parser reads, rounded to what it holds', () => {
    const cases = [
      [45.3758333, 'lat', 'deg', '45.37583d'],
      [-10.7, 'lon', 'deg', '-10.7d'],
      [-0.000001, 'lat', 'deg', '0d'],
      [45.3758333, 'lat', 'degdir', '45.37583dN'],
      [-10.7, 'lon', 'degdir', '10.7dW'],
      [-38.5581172, 'lat', 'dms', '38d33m29.2cS'],
      [103.5, 'lon', 'dms', '103d30m0cE'],
      [80.25, 'angle', 'dms', '80d15m0c'],
      [45.3758333, 'lat', 'colon', '45:22:33'],
      [-0.5, 'lon', 'colon', '-0:30:00'],
      [-38.5581172, 'lat', 'colon', '-38:33:29.2'],
      [59.99999, 'lat', 'colon', '60:00:00'],
      [45.3773333, 'lat', 'dotted', '45.22.640'],
      [-103.0916667, 'lon', 'dotted', '-103.05.500'],
      [-0.0055, 'lat', 'dotted', '-0.00.330'],
      [350, 'angle', 'deg', '350d'],
    ];
    for (const [v, axis, n, want] of cases) assert.equal(D.formatAngle(v, n, axis), want, `${v} ${axis} ${n}`);
    assert.throws(() => D.formatAngle(NaN, 'deg', 'lat'), RangeError);
    assert.throws(() => D.formatAngle(1, 'nonesuch', 'lat'), RangeError);
  });

  test('the notation of a word and of a file', () => {
    const words = [['45.4d', 'deg'], [' -10.7D', 'deg'], ['45.4dN', 'degdir'], ['W12.5d', 'degdir'], ['12d30mW', 'dms'], ['30cS', 'dms'],
      ['45:30:00', 'colon'], ['-::.5', 'colon'], ['45.22.64', 'dotted'], ['123', null], ['1.2', null], ['', null]];
    for (const [w, n] of words) assert.equal(D.notationOf(w), n, w);
    const site = 'drop implicit\npass circle 25, 45.4d, -10.7d\npass compass NE, 45:30:00, -10:42:00\ndrop rectangle 46d, -12d, 44.5d, -9.5d\n# 1:2:3, 4:5:6\ndrop sector 10d, 80d, 0, 5\n';
    assert.equal(D.fileNotation(site), 'deg');
    assert.equal(D.fileNotation('pass circle 1, 1:0:0, 2:0:0\npass rect 1d, 2d, 3:0:0, 4:0:0\n'), 'colon', 'more colon words than DMC ones');
    assert.equal(D.fileNotation('pass src N0CALL\n# nothing\n'), null);
    assert.equal(D.lineNotation('pass compass NE, 45:30:00, -10.42.000', 'compass'), 'colon');
    assert.equal(D.lineNotation('drop sector 10d, 80d, 0, 5 ; 1:2:3', 'sector'), 'deg');
    assert.equal(D.lineNotation('pass circle 25', 'circle'), null);
  });

  test('miles keep hundredths below 10 and tenths above', () => {
    for (const [mi, want] of [[25.04, '25'], [25.06, '25.1'], [2.345, '2.35'], [0.004, '0'], [0, '0'], [-3, '0'], [1234.56, '1234.6']]) {
      assert.equal(D.formatMiles(mi), want, `${mi}`);
    }
  });
});

describe('rule lines', () => {
  test('a new line for each kind', () => {
    assert.equal(D.ruleLine('pass', 'circle', { radius: 25, lat: 45.4, lon: -10.7 }, 'deg'), 'pass circle 25, 45.4d, -10.7d');
    assert.equal(D.ruleLine('drop', 'compass', { direction: 2, lat: 45.5, lon: -10.7 }, 'colon'), 'drop compass NE, 45:30:00, -10:42:00');
    assert.equal(D.ruleLine('drop', 'rectangle', { lat1: 46, lon1: -12, lat2: 44.5, lon2: -9.5 }, 'degdir'), 'drop rectangle 46dN, 12dW, 44.5dN, 9.5dW');
    assert.equal(D.ruleLine('drop', 'sector', { angle1: 10, angle2: 80, inner: 0, outer: 5 }, 'deg'), 'drop sector 10d, 80d, 0, 5');
    assert.equal(D.ruleLine('pass', 'sector', { angle1: 350, angle2: 20, inner: 1.5, outer: 0 }, 'dotted'), 'pass sector 350.00.000, 20.00.000, 1.5');
  });

  test('a rewritten line keeps its words as written, its separators and its comment', () => {
    const cases = [
      ['circle', 'pass circ 25, 45.4d, -10.7d,# the harbour', { radius: 30.5, lat: 45.5, lon: -10.6 }, 'deg',
        'pass circ 30.5, 45.5d, -10.6d,# the harbour'],
      ['circle', 'PASS circle\t25,\t45:24:00 , -10:42:00 ; tabs and spaces', { radius: 7, lat: 45.25, lon: -10.5 }, 'colon',
        'PASS circle\t7,\t45:15:00 , -10:30:00 ; tabs and spaces'],
      // A letter notation may not be followed by spaces in its word: they go, the comment stays.
      ['circle', 'pass circle 25, 45:24:00, -10:42:00 # note', { radius: 25, lat: 45.25, lon: -10.5 }, 'deg',
        'pass circle 25, 45.25d, -10.5d# note'],
      ['rectangle', 'drop rect 46d, -12d, 44.5d, -9.5d   ', { lat1: 47, lon1: -13, lat2: 44, lon2: -9 }, 'deg',
        'drop rect 47d, -13d, 44d, -9d'],
      ['compass', 'pass compass ne, 45:30:00, -10:42:00 /x', { direction: 'sw', lat: 1, lon: 2 }, 'colon',
        'pass compass SW, 1:00:00, 2:00:00 /x'],
      ['sector', 'drop sector 10d, 80d, 0, 5 ; keep', { angle1: 20, angle2: 90, inner: 1, outer: 6 }, 'deg',
        'drop sector 20d, 90d, 1, 6 ; keep'],
      ['sector', 'drop sector 10d, 80d, 0 ; no outer', { angle1: 10, angle2: 80, inner: 0, outer: 4 }, 'deg',
        'drop sector 10d, 80d, 0, 4 ; no outer'],
      ['sector', 'drop sector 10d, 80d, 0, 5', { angle1: 10, angle2: 80, inner: 0, outer: 0 }, 'deg',
        'drop sector 10d, 80d, 0'],
    ];
    for (const [kind, line, values, n, want] of cases) assert.equal(D.rewriteLine(line, kind, values, n), want, line);
    assert.equal(D.rewriteLine('# pass circle 1, 2d, 3d', 'circle', { radius: 1, lat: 1, lon: 1 }, 'deg'), null, 'a comment line');
    assert.equal(D.rewriteLine('pass circle 25 # 45d, 3d', 'circle', { radius: 1, lat: 1, lon: 1 }, 'deg'), null, 'arguments in the comment');
  });

  test('the station moved rewrites the Configuration words that set it last, and nothing else', () => {
    const cases = [
      // lat and lon lines after a position line: they win, and keep their notation.
      ['position 45:18:00, -103.00.  ; first\nbase 45.30. 103d30mW\nlat  45:22:33 ; note\nlon\t-103:30:00\n', 10.5, -20.25, null,
        'position 45:18:00, -103.00.  ; first\nbase 45.30. 103d30mW\nlat  10:30:00 ; note\nlon\t-20:15:00\n', 3],
      // One position line, its comment kept; abbreviated keywords count, ambiguous ones not.
      ['p 45.4d,-10.7d;x\nl 1d\n', -1.5, 2.25, null, 'p -1.5d,2.25d;x\nl 1d\n', 1],
      ['ba 45.30. 103d30mW # base\n', 1, -2, null, 'ba 1.00.000 -2.00.000 # base\n', 1],
      // No position at all: a line at the end, the file still ending with its line end.
      ['call ab1cd\n', 45.5, -10.5, null, 'call ab1cd\nposition 45.5d, -10.5d\n', 2],
      ['call ab1cd', 45.5, -10.5, 'colon', 'call ab1cd\nposition 45:30:00, -10:30:00', 2],
      // Only one of the two set: a position line gives both.
      ['lat 45d\n', 45.5, -10.5, null, 'lat 45d\nposition 45.5d, -10.5d\n', 2],
    ];
    for (const [text, lat, lon, n, want, line] of cases) {
      const r = D.rewriteStation(text, lat, lon, n, 'deg');
      assert.equal(r.text, want, text);
      assert.equal(r.line, line, `${text}: line`);
    }
  });

  test('the lines counted against the limit of 50 and values fitted to the parser', () => {
    assert.equal(D.countedLines('drop implicit\n\n# x\npass src A\n  ; y\npass circle 1, 1d, 1d\nlonely\npass # c\n'), 3);
    const r = D.fitValues('rectangle', { lat1: 10, lon1: 170, lat2: 0, lon2: 190 });
    assert.deepEqual([r.values.lon1, r.values.lon2], [170, -170]);
    assert.equal(r.notes.length, 1);
    assert.equal(D.fitValues('rectangle', { lat1: 10, lon1: 10, lat2: 0, lon2: 20 }).notes.length, 0);
    assert.equal(D.fitValues('circle', { radius: 900, lat: 80, lon: 0 }).notes.length, 1, 'over the pole');
    assert.deepEqual(D.fitValues('sector', { angle1: -10, angle2: 370 }).values, { angle1: 350, angle2: 10 });
    assert.equal(D.fitValues('sector', { angle1: 0, angle2: 360 }).values.angle2, 360);
  });
});

// The real parser: a Rules file of generated lines goes through `rules` and `drules`, and
// every value it stored must be the one the line was made from, within the notation's
// rounding (and drules' own six or five decimals).
const bin = process.env.ORVHOST_BIN;
test('generated lines parse back within their notation\'s rounding (orvhost rules + drules)', { skip: !bin || !existsSync(bin) ? 'ORVHOST_BIN not given' : false }, () => {
  const dir = mkdtempSync(join(tmpdir(), 'orvdraw-'));
  try {
    let seed = 7;
    const rnd = () => { seed = (seed * 1103515245 + 12345) % 2147483648; return seed / 2147483648; };
    const made = [];
    const notations = Object.keys(D.NOTATIONS);
    for (let i = 0; i < 45; i++) {
      const n = notations[i % notations.length];
      const kind = ['circle', 'rectangle', 'compass', 'sector'][Math.floor(i / 5) % 4];
      const lat = () => (rnd() * 2 - 1) * 89.99, lon = () => (rnd() * 2 - 1) * 179.99;
      const values = kind === 'circle' ? { radius: 0.01 + rnd() * 500, lat: lat(), lon: lon() }
        : kind === 'rectangle' ? { lat1: lat(), lon1: lon(), lat2: lat(), lon2: lon() }
        : kind === 'compass' ? { direction: 1 + (i % 8), lat: lat(), lon: lon() }
        : { angle1: rnd() * 360, angle2: rnd() * 360, inner: rnd() * 5, outer: 5 + rnd() * 50 };
      made.push({ n, kind, values, line: D.ruleLine(i % 2 ? 'pass' : 'drop', kind, values, n) });
    }
    // The values near the ends of the ranges too.
    made.push({ n: 'colon', kind: 'rectangle', values: { lat1: -90, lon1: -180, lat2: 90, lon2: 180 }, line: D.ruleLine('pass', 'rectangle', { lat1: -90, lon1: -180, lat2: 90, lon2: 180 }, 'colon') });
    made.push({ n: 'dotted', kind: 'sector', values: { angle1: 0, angle2: 360, inner: 0, outer: 0 }, line: D.ruleLine('pass', 'sector', { angle1: 0, angle2: 360, inner: 0, outer: 0 }, 'dotted') });
    writeFileSync(join(dir, 'drawn.rul'), made.map((m) => m.line).join('\n') + '\n');
    const out = execFileSync(bin, [], { cwd: dir, input: 'rules drawn.rul\ndrules\nquit\n', encoding: 'latin1', timeout: 20000 });
    assert.match(out, new RegExp(`Rules processed ${made.length}, implicit 0`), out);
    const nums = out.split('\n').filter((l) => /^(Pass|Drop)\s+(circle|compass|rectangle|sector)\s/.test(l)).map((l) => (l.match(/-?\d+\.\d+/g) || []).map(Number));
    assert.equal(nums.length, made.length, out);
    made.forEach((m, i) => {
      const tol = D.NOTATIONS[m.n].step / 2 + 1e-5 + 1e-6;
      const got = nums[i];
      const v = m.values;
      const want = m.kind === 'circle' ? [[+D.formatMiles(v.radius), 0.001], [v.lat, tol], [v.lon, tol]]
        : m.kind === 'rectangle' ? [[v.lat1, tol], [v.lon1, tol], [v.lat2, tol], [v.lon2, tol]]
        : m.kind === 'compass' ? [[v.lat, tol], [v.lon, tol]]
        : [[v.angle1, tol + 0.0005], [v.angle2, tol + 0.0005], [+D.formatMiles(v.inner), 0.001], [v.outer > 0 ? +D.formatMiles(v.outer) : 0, 0.001]];
      assert.equal(got.length, want.length, `${m.line}: ${got}`);
      want.forEach(([w, t], j) => near(got[j], w, t, `${m.line} value ${j + 1}`));
    });
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});
