// Unit tests of the map's geometry (geo.js) and of the paths map.js builds from it, run with
// node's test runner: node --test tests/web/geo.test.mjs
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import { readFileSync, statSync } from 'node:fs';

const require = createRequire(import.meta.url);
const Geo = require('../../src/web/page/geo.js');
const OrvMap = require('../../src/web/page/map.js');
const landPath = new URL('../../src/web/page/land.json', import.meta.url);

const near = (actual, expected, tol, what) =>
  assert.ok(Math.abs(actual - expected) <= tol, `${what}: ${actual} is not within ${tol} of ${expected}`);

// A view of 1000 x 600 px centred on a point, at `k` pixels per map unit.
function viewAt(lat, lon, k) {
  const c = Geo.project(lat, lon);
  return { cx: c.x, cy: c.y, k, w: 1000, h: 600 };
}

// The subpaths of an M/L/Z path as lists of [x, y].
function subpaths(d) {
  const out = [];
  for (const m of d.matchAll(/([MLZ])([^MLZ]*)/g)) {
    if (m[1] === 'M') out.push([]);
    if (m[1] === 'Z') continue;
    const [x, y] = m[2].trim().split(/\s+/).map(Number);
    out[out.length - 1].push([x, y]);
  }
  return out;
}

// Even-odd fill test over every subpath, as the map fills its shapes.
function filled(d, x, y) {
  let inside = false;
  for (const pts of subpaths(d)) {
    for (let i = 0, j = pts.length - 1; i < pts.length; j = i++) {
      const [xi, yi] = pts[i], [xj, yj] = pts[j];
      if (yi > y !== yj > y && x < ((xj - xi) * (y - yi)) / (yj - yi) + xi) inside = !inside;
    }
  }
  return inside;
}

function screenOf(view, lat, lon) {
  const p = Geo.project(lat, lon);
  return [(p.x - view.cx) * view.k + view.w / 2, (p.y - view.cy) * view.k + view.h / 2];
}

const rule = (kind, values, extra) => Object.assign({ number: 1, kind, action: 'pass', line: '', source_line: 1, values }, extra);

describe('great circles', () => {
  test('destination point matches known values', () => {
    const arcDeg = (2 * Math.PI * Geo.EARTH_RADIUS_MI) / 360; // one degree of a great circle
    const cases = [
      // from, distance (mi), bearing, expected
      [[0, 0], arcDeg, 90, [0, 1]],
      [[0, 0], arcDeg * 89, 0, [89, 0]],
      [[45, 10], arcDeg, 0, [46, 10]],
      [[45, 10], arcDeg * 2, 180, [43, 10]],
      [[0, 179.5], arcDeg, 90, [0, -179.5]], // across the 180th meridian, longitude normalised
      [[10, 20], Geo.HALF_CIRCUMFERENCE_MI, 37, [-10, -160]], // the antipode, whatever the bearing
      // 53°19′14″N 1°43′47″W, bearing 96°01′18″, 124.8 km -> 53°11′18″N 0°08′00″E
      [[53.32056, -1.72972], 124.8 / Geo.KM_PER_MI, 96.02167, [53.18833, 0.13333]],
    ];
    for (const [[lat, lon], dist, b, [elat, elon]] of cases) {
      const p = Geo.destination(lat, lon, dist, b);
      near(p.lat, elat, 1e-3, `lat of ${dist} mi at ${b} from ${lat},${lon}`);
      near(Geo.normLon(p.lon - elon + 180) - 180, 0, 1e-3, `lon of ${dist} mi at ${b} from ${lat},${lon}`);
    }
  });

  test('distance and bearing give back what destination was given', () => {
    for (const [lat, lon, dist, b] of [[45.4, -10.7, 25, 45], [-33.9, 151.2, 1200, 250], [60, 178, 300, 90], [89, 0, 100, 180], [0, 0, 0.01, 10]]) {
      const p = Geo.destination(lat, lon, dist, b);
      near(Geo.distance(lat, lon, p.lat, p.lon), dist, dist * 1e-9 + 1e-9, 'distance');
      near(Geo.bearing(lat, lon, p.lat, p.lon), b, 1e-6, 'bearing');
    }
    near(Geo.distance(0, 0, 0, 90), Geo.HALF_CIRCUMFERENCE_MI / 2, 1e-6, 'a quarter of the equator');
    near(Geo.miToKm(100), 160.9344, 1e-9, 'miles to km');
  });
});

describe('projection', () => {
  test('projects and unprojects, clamped at the poles', () => {
    const W = Geo.WORLD;
    assert.deepEqual(Geo.project(0, 0), { x: W / 2, y: W / 2 });
    near(Geo.project(0, 180).x, W, 1e-9, 'x at 180');
    near(Geo.project(Geo.MAX_LAT, 0).y, 0, 1e-9, 'top edge');
    for (const lat of [90, 89.999, -90]) {
      const p = Geo.project(lat, 0);
      assert.ok(Number.isFinite(p.y) && p.y >= -1e-9 && p.y <= W + 1e-9, `y of ${lat} stays on the map: ${p.y}`);
    }
    for (const [lat, lon] of [[45.375833, -103.5], [-60, 10], [80, 190]]) {
      const p = Geo.project(lat, lon), q = Geo.unproject(p.x, p.y);
      near(q.lat, lat, 1e-9, 'lat'); near(q.lon, lon, 1e-9, 'lon');
    }
  });

  test('a drawn circle measures its radius within 1 % at its centre latitude', () => {
    // The radius measured on the map: half the width of the drawn ring along its centre's
    // latitude line, turned into miles by the map's scale at that latitude.
    for (const lat of [0, 30, 45.4, 60, 75, 80, -45]) {
      for (const radius of [1, 25, 100, 300]) {
        const k = 400 / (radius * Geo.unitsPerMile(lat)); // the circle about 800 px across
        const view = viewAt(lat, 20, k);
        const { d } = OrvMap.buildShape(rule('circle', { radius, lat, lon: 20 }), null, view);
        const yc = view.h / 2;
        const xs = [];
        for (const pts of subpaths(d)) {
          for (let i = 1; i < pts.length; i++) {
            const [x0, y0] = pts[i - 1], [x1, y1] = pts[i];
            if ((y0 - yc) * (y1 - yc) <= 0 && y0 !== y1) xs.push(x0 + ((x1 - x0) * (yc - y0)) / (y1 - y0));
          }
        }
        assert.ok(xs.length >= 2, `the ring at ${lat} crosses its centre's latitude`);
        const measured = (Math.max(...xs) - Math.min(...xs)) / 2 / (Geo.unitsPerMile(lat) * k);
        near(measured, radius, radius * 0.01, `radius of ${radius} mi at ${lat}`);
      }
    }
  });
});

describe('rule shapes', () => {
  test('a rectangle has its corners at their projected coordinates, in either order', () => {
    const view = viewAt(45.25, -10.75, 3000);
    const expected = [[46, -12], [46, -9.5], [44.5, -9.5], [44.5, -12]].map(([la, lo]) => screenOf(view, la, lo));
    for (const values of [{ lat1: 46, lon1: -12, lat2: 44.5, lon2: -9.5 }, { lat1: 44.5, lon1: -9.5, lat2: 46, lon2: -12 }]) {
      const shape = OrvMap.buildShape(rule('rectangle', values), null, view);
      const [pts] = subpaths(shape.d);
      assert.equal(pts.length, 4);
      pts.forEach(([x, y], i) => { near(x, expected[i][0], 0.06, `corner ${i} x`); near(y, expected[i][1], 0.06, `corner ${i} y`); });
      assert.deepEqual(shape.notes, []);
    }
  });

  test('shapes near the 180th meridian are drawn in one piece', () => {
    const view = viewAt(0, 180, 40);
    const halfWorldPx = (Geo.WORLD * view.k) / 2;
    const cases = [
      [rule('circle', { radius: 150, lat: -20, lon: 179.9 }), null],
      [rule('compass', { lat: 60, lon: 178, direction: 3, name: 'E' }), null],
      [rule('rectangle', { lat1: -10, lon1: 175, lat2: -30, lon2: 179.99 }), null],
      [rule('sector', { angle1: 45, angle2: 135, inner: 10, outer: 400 }), { lat: 10, lon: -179.95 }],
    ];
    for (const [r, station] of cases) {
      const { d } = OrvMap.buildShape(r, station, view);
      assert.ok(d, `${r.kind} is drawn`);
      for (const pts of subpaths(d)) {
        const xs = pts.map(([x]) => x);
        assert.ok(Math.max(...xs) - Math.min(...xs) < halfWorldPx, `${r.kind} spans less than half the world`);
        // ...and lies around the view's centre, not in a copy at the other edge.
        assert.ok(Math.min(...xs) < view.w && Math.max(...xs) > 0, `${r.kind} is in the view`);
      }
    }
  });

  test('a circle around a pole closes over that pole, not across the map', () => {
    for (const [lat, pole] of [[89, 'N'], [-88.5, 'S']]) {
      const v = viewAt(lat > 0 ? 80 : -80, 0, 4);
      const edge = screenOf(v, lat > 0 ? 90 : -90, 0)[1];
      const shape = OrvMap.buildShape(rule('circle', { radius: 600, lat, lon: 0 }), null, v);
      const [pts] = subpaths(shape.d);
      // Only the closing edge along the map's edge may run a long way sideways.
      for (let i = 1; i < pts.length; i++) {
        const long = Math.abs(pts[i][0] - pts[i - 1][0]) > (Geo.WORLD * v.k) / 2;
        if (long) assert.ok(Math.abs(pts[i][1] - edge) < 0.1 && Math.abs(pts[i - 1][1] - edge) < 0.1, `${pole}: a long edge off the map's edge`);
      }
      const [px, py] = screenOf(v, lat > 0 ? 84 : -84, 90);
      assert.ok(filled(shape.d, px, py), `${pole}: the pole's side is filled`);
      const [ex, ey] = screenOf(v, lat > 0 ? 70 : -70, 90);
      assert.ok(!filled(shape.d, ex, ey), `${pole}: the far side is not`);
    }
  });

  test('odd rules are drawn as their values say, or with a note, and never throw', () => {
    const station = { lat: 45.375833, lon: -103.5, call: 'AB1CD', ssid: 9 };
    const view = viewAt(45.375833, -103.5, 2000);
    const at = (lat, lon) => screenOf(view, lat, lon);
    const mid = (a, b) => Geo.destination(station.lat, station.lon, a, b);
    const cases = [
      // rule, station, check(shape)
      [rule('circle', { radius: 10000, lat: 45.375833, lon: -103.5 }), null, (s) => {
        // More than a quarter of the way round: the map less a cap around the far side.
        assert.ok(filled(s.d, ...at(45.375833, -103.5)), 'centre filled');
        const far = viewAt(-45.375833, 76.5, 2000);
        const sFar = OrvMap.buildShape(rule('circle', { radius: 10000, lat: 45.375833, lon: -103.5 }), null, far);
        assert.ok(!filled(sFar.d, far.w / 2, far.h / 2), 'antipode not filled');
        assert.equal(s.notes.length, 1);
      }],
      [rule('circle', { radius: 30000, lat: 0, lon: 0 }), null, (s) => {
        assert.ok(filled(s.d, 5, 5) && filled(s.d, view.w - 5, view.h - 5), 'the whole view is filled');
        assert.match(s.notes[0], /whole Earth/);
      }],
      [rule('rectangle', { lat1: -10, lon1: 170, lat2: -30, lon2: -170 }), null, (s) => {
        assert.match(s.notes[0], /340 degrees/);
        const w = viewAt(-20, 0, 3);
        const sw = OrvMap.buildShape(rule('rectangle', { lat1: -10, lon1: 170, lat2: -30, lon2: -170 }), null, w);
        assert.ok(filled(sw.d, ...screenOf(w, -20, 0)), 'drawn between the longitudes as written');
      }],
      [rule('sector', { angle1: 40, angle2: 40, inner: 0, outer: 3 }), station, (s) => {
        assert.ok(s.lineOnly && s.d.startsWith('M') && !s.d.includes('Z'), 'a 0-degree sector is a line');
        assert.match(s.notes[0], /0 degrees/);
      }],
      [rule('sector', { angle1: 0, angle2: 360, inner: 0, outer: 3 }), station, (s) => {
        assert.ok(filled(s.d, ...at(mid(1.5, 200).lat, mid(1.5, 200).lon)), 'a 360-degree sector is a disc');
      }],
      [rule('sector', { angle1: 0, angle2: 360, inner: 1, outer: 3 }), station, (s) => {
        assert.ok(!filled(s.d, ...at(station.lat, station.lon)), 'the station is in the hole');
        assert.ok(filled(s.d, ...at(mid(2, 300).lat, mid(2, 300).lon)), 'the ring between the ranges is filled');
      }],
      [rule('sector', { angle1: 350, angle2: 20, inner: 1, outer: 3 }), station, (s) => {
        // Clockwise from angle1 to angle2, across north.
        assert.ok(filled(s.d, ...at(mid(2, 5).lat, mid(2, 5).lon)), 'north filled');
        assert.ok(!filled(s.d, ...at(mid(2, 180).lat, mid(2, 180).lon)), 'south empty');
      }],
      [rule('sector', { angle1: 10, angle2: 80, inner: 0, outer: 0 }), station, (s) => {
        // No outer range: out to the edge of the view.
        assert.ok(filled(s.d, view.w - 2, 2), 'reaches the view\'s corner');
      }],
      [rule('sector', { angle1: 10, angle2: 80, inner: 0, outer: 5 }), null, (s) => {
        assert.equal(s.d, '');
        assert.match(s.notes[0], /no Configuration/);
      }],
      [rule('compass', { lat: 45, lon: -103.5, direction: 1, name: 'N' }), null, (s) => {
        // A 45-degree wedge centred on north: 20 degrees off is in, 25 is out.
        const p = (b) => Geo.destination(45, -103.5, 2, b);
        assert.ok(filled(s.d, ...at(p(20).lat, p(20).lon)) && filled(s.d, ...at(p(340).lat, p(340).lon)), 'within 22.5');
        assert.ok(!filled(s.d, ...at(p(25).lat, p(25).lon)) && !filled(s.d, ...at(p(335).lat, p(335).lon)), 'beyond 22.5');
      }],
      [rule('compass', { lat: 45.375833, lon: -103.5, direction: 2, name: 'NE' }), null, (s) => {
        // Out to the edge of the view: the corner it points at is inside the wedge.
        assert.ok(filled(s.d, view.w / 2 + view.h / 2 - 3, 3), 'reaches the top edge along its bearing');
      }],
      [rule('circle', { radius: null, lat: 0, lon: 0 }), null, (s) => { assert.equal(s.d, ''); assert.match(s.notes[0], /incomplete/); }],
      [rule('rectangle', { lat1: NaN, lon1: 0, lat2: 1, lon2: 1 }), null, (s) => assert.equal(s.d, '')],
      [rule('compass', { lat: 10, lon: 10, direction: 0 }), null, (s) => assert.equal(s.d, '')],
      [rule('circle', {}), null, (s) => assert.equal(s.d, '')],
      [rule('destin', { call: 'APRS', ssid: null }), null, (s) => assert.equal(s.d, '')],
    ];
    for (const [r, st, check] of cases) {
      const shape = OrvMap.buildShape(r, st, view);
      assert.ok(!/NaN|Infinity/.test(shape.d), `${r.kind} ${JSON.stringify(r.values)}: path holds only numbers`);
      check(shape);
    }
  });
});

describe('fitting the view', () => {
  const inView = (view, lat, lon) => {
    const [x, y] = screenOf(view, lat, lon);
    return x >= 0 && x <= view.w && y >= 0 && y <= view.h;
  };

  test('a fit shows the station and every rule, across the 180th meridian the short way', () => {
    const cases = [
      // station, rules, points that must be in view
      [{ lat: 45.375833, lon: -103.5 }, [rule('rectangle', { lat1: 46, lon1: -12, lat2: 44.5, lon2: -9.5 }), rule('circle', { radius: 25, lat: 45.4, lon: -10.7 })],
        [[45.375833, -103.5], [46, -12], [44.5, -9.5], [45.4, -10.2]]],
      [{ lat: -17, lon: 178 }, [rule('circle', { radius: 20, lat: -17.2, lon: -178.5 })], [[-17, 178], [-17.2, -178.5]]],
      [null, [rule('compass', { lat: 60, lon: 10, direction: 2 }), rule('sector', { angle1: 0, angle2: 90, inner: 0, outer: 5 })], [[60, 10]]],
    ];
    for (const [station, rules, points] of cases) {
      const view = Object.assign({ w: 1000, h: 600 }, OrvMap.fitFor({ station, rules }, 1000, 600));
      for (const [lat, lon] of points) {
        const shown = inView(view, lat, lon) || inView(view, lat, lon + 360) || inView(view, lat, lon - 360);
        assert.ok(shown, `${lat},${lon} in the fitted view ${JSON.stringify(view)}`);
      }
    }
    // Across the meridian the view spans a few degrees, not the world.
    const pacific = OrvMap.fitFor({ station: { lat: -17, lon: 178 }, rules: [rule('circle', { radius: 20, lat: -17.2, lon: -178.5 })] }, 1000, 600);
    assert.ok(1000 / pacific.k < Geo.WORLD / 36, `view ${1000 / pacific.k} map units wide`);
    // A single point is shown some 20 miles across, and nothing at all as the whole world.
    const alone = OrvMap.fitFor({ station: { lat: 45, lon: 7 }, rules: [] }, 1000, 600);
    near(600 / alone.k / Geo.unitsPerMile(45), 20 / 0.72, 0.01, 'miles across a lone station');
    assert.deepEqual(OrvMap.fitFor({ station: null, rules: [] }, 1024, 600), { cx: 128, cy: 128, k: 4 });
  });
});

describe('bad input', () => {
  test('rules with values of any kind never throw, hang or put a non-number in a path', () => {
    let seed = 12345;
    const rand = () => ((seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648);
    const odd = [NaN, Infinity, -Infinity, 1e30, -1e30, 0, -0, -1, 360, 361, 90.0001, -180, 180, 1e-9, '45', null, undefined, {}, []];
    const value = (lo, hi) => (rand() < 0.5 ? odd[Math.floor(rand() * odd.length)] : lo + rand() * (hi - lo));
    const kinds = ['circle', 'rectangle', 'compass', 'sector', 'destin', '?', undefined];
    const views = [viewAt(0, 0, 1), viewAt(89, 179, 5e4), viewAt(-85, -180, 20)];
    // A case that loops for ever stops the run at CTest's time limit.
    for (let i = 0; i < 3000; i++) {
      const kind = kinds[Math.floor(rand() * kinds.length)];
      const values = {
        radius: value(0, 13000), lat: value(-90, 90), lon: value(-180, 180), direction: value(0, 9),
        lat1: value(-90, 90), lon1: value(-180, 180), lat2: value(-90, 90), lon2: value(-180, 180),
        angle1: value(0, 360), angle2: value(0, 360), inner: value(0, 13000), outer: value(0, 13000),
      };
      const station = rand() < 0.2 ? null : { lat: value(-90, 90), lon: value(-180, 180) };
      const r = { number: i, kind, action: 'drop', values: rand() < 0.05 ? null : values };
      for (const view of views) {
        const shape = OrvMap.buildShape(r, station, view);
        assert.ok(!/NaN|Infinity|undefined/.test(shape.d), `rule ${JSON.stringify(r)} station ${JSON.stringify(station)}: ${shape.d.slice(0, 80)}`);
      }
      const fit = OrvMap.fitFor({ station, rules: [r] }, 800, 500);
      assert.ok([fit.cx, fit.cy, fit.k].every(Number.isFinite), `fit of ${JSON.stringify(r)}`);
    }
  });
});

describe('map furniture', () => {
  test('scale bar lengths and degree labels', () => {
    // 1-2-5 steps that fit in the space given.
    assert.equal(OrvMap.niceLength(1, 130), 100);
    assert.equal(OrvMap.niceLength(0.9, 130), 100);
    assert.equal(OrvMap.niceLength(0.7, 130), 100);
    assert.equal(OrvMap.niceLength(0.6, 130), 200);
    assert.equal(OrvMap.niceLength(30, 130), 2);
    const table = [
      [45, 10, 'N', 'S', '45°N'], [-33.5, 0.5, 'N', 'S', '33.5°S'], [0, 10, 'N', 'S', '0°'],
      [-103.25, 0.25, 'E', 'W', '103.25°W'], [180, 30, 'E', 'W', '180°'], [-180, 30, 'E', 'W', '180°'],
    ];
    for (const [v, step, p, n, text] of table) assert.equal(OrvMap.degreeLabel(v, step, p, n), text);
    assert.equal(OrvMap.stationLabel({ call: 'AB1CD', ssid: 9 }), 'AB1CD-9');
  });

  test('the land asset is compact, continuous across the 180th meridian and decodes', () => {
    assert.ok(statSync(landPath).size < 1024 * 1024, 'land.json under 1 MiB');
    const asset = JSON.parse(readFileSync(landPath, 'utf8'));
    assert.equal(asset.attribution, 'Land: Natural Earth (public domain)');
    // A step of more than half the world is a ring cut at the meridian that would cross the
    // whole map as a line; only the closing edge over the south pole may be that long.
    for (const list of [asset.rings, asset.coarse]) {
      assert.ok(list.length > 100);
      for (const flat of list) {
        let lat = flat[1];
        for (let i = 2; i < flat.length; i += 2) {
          const prevLat = lat;
          lat += flat[i + 1];
          if (Math.abs(flat[i]) > 18000) assert.ok(lat === -9000 && prevLat === -9000, 'long step only along the pole');
        }
      }
    }
    const land = OrvMap.decodeLand(asset);
    const view = viewAt(0, 0, 3);
    const { fill, coast } = OrvMap.landPaths(land, view);
    assert.ok(fill.length > 1000 && coast.length > 1000 && !/NaN/.test(fill));
  });

  test('land is drawn in every copy of the world the view touches, its seams not stroked', () => {
    // One square ring cut at 180 degrees on its east side (steps in hundredths of a degree).
    const land = OrvMap.decodeLand({ rings: [[17000, 1000, 1000, 0, 0, -2000, -1000, 0, 0, 2000]] });
    assert.deepEqual([...land.fine[0].seam], [0, 0, 1, 0, 0]);
    const wv = viewAt(0, -175, 20);
    const east = OrvMap.landPaths(land, viewAt(0, 175, 20));
    const west = OrvMap.landPaths(land, wv);
    assert.ok(east.fill, 'seen from the east of the meridian');
    // Seen from the west, the copy one world to the left: its first corner at 190 degrees west.
    const [[first]] = subpaths(west.fill);
    near(first[0], screenOf(wv, 10, -190)[0], 0.06, 'x of the copy');
    near(first[1], screenOf(wv, 10, -190)[1], 0.06, 'y of the copy');
    assert.equal((east.coast.match(/M/g) || []).length, 2, 'the coast lifts its pen along the seam');
    assert.equal(OrvMap.landPaths(land, viewAt(0, 0, 20)).fill, '', 'a view elsewhere draws nothing');
  });
});
