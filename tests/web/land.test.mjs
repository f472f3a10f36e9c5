// The map's land asset (src/web/page/land.json) against places whose side of the coast is
// known: capitals on every continent lie on land, seas and oceans do not. Run with node's test
// runner: node --test tests/web/land.test.mjs
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import { readFileSync } from 'node:fs';

const require = createRequire(import.meta.url);
const Geo = require('../../src/web/page/geo.js');
const OrvMap = require('../../src/web/page/map.js');
const asset = JSON.parse(readFileSync(new URL('../../src/web/page/land.json', import.meta.url), 'utf8'));

// The asset's rings decoded here on their own, in degrees: first pair absolute, then steps.
const decode = (flat) => {
  const pts = [];
  for (let i = 0, x = 0, y = 0; i + 1 < flat.length; i += 2) pts.push([(x += flat[i]) / 100, (y += flat[i + 1]) / 100]);
  return pts;
};

// Even-odd over every ring, as the map fills the land, and over the world copies the map draws
// side by side: a ring that runs past 180 degrees (Chukotka) holds places west of the meridian
// at their longitude plus 360.
function onLand(rings, lat, lon) {
  let inside = false;
  for (const pts of rings) {
    for (const x of [lon, lon + 360]) {
      for (let i = 0, j = pts.length - 1; i < pts.length; j = i++) {
        const [xi, yi] = pts[i], [xj, yj] = pts[j];
        if (yi > lat !== yj > lat && x < ((xj - xi) * (lat - yi)) / (yj - yi) + xi) inside = !inside;
      }
    }
  }
  return inside;
}

const LAND = [
  ['Paris', 48.857, 2.352], ['Madrid', 40.417, -3.704], ['Moscow', 55.756, 37.617],
  ['Berlin', 52.52, 13.405], ['Cairo', 30.044, 31.236], ['Nairobi', -1.286, 36.817],
  ['Kinshasa', -4.322, 15.307], ['Dakar', 14.716, -17.467], ['Cape Town', -33.925, 18.424],
  ['Delhi', 28.614, 77.209], ['Beijing', 39.904, 116.407], ['Tehran', 35.689, 51.389],
  ['Ulaanbaatar', 47.886, 106.906], ['Chukotka, east of 180 degrees', 66.5, 172.0],
  ['Chukotka, past 180 degrees', 66.0, -172.0], ['Washington', 38.907, -77.037],
  ['Mexico City', 19.433, -99.133], ['Denver', 39.739, -104.99], ['Ottawa', 45.421, -75.697],
  ['Brasilia', -15.794, -47.882], ['Buenos Aires', -34.604, -58.382], ['Lima', -12.046, -77.043],
  ['Canberra', -35.281, 149.13], ['Alice Springs', -23.698, 133.881], ['Wellington', -41.286, 174.776],
  ['Reykjavik', 64.147, -21.942], ['Greenland, inland', 72.0, -40.0], ['Antarctica, inland', -80.0, 30.0],
];
const SEA = [
  ['Caspian Sea', 42.0, 50.5], ['Black Sea', 43.0, 34.0], ['Mediterranean', 35.0, 18.0],
  ['mid-Atlantic', 30.0, -40.0], ['Gulf of Mexico', 25.0, -90.0], ['Pacific', 0.0, -150.0],
  ['Pacific, on the 180th meridian', 10.0, 180.0], ['Bering Sea', 58.0, -178.0],
  ['Indian Ocean', -20.0, 80.0], ['Baltic Sea', 57.0, 19.5], ['Hudson Bay', 60.0, -85.0],
  ['Great Australian Bight', -36.0, 130.0], ['Southern Ocean', -60.0, 0.0],
];

describe('the land asset', () => {
  for (const [scale, key] of [['50m, for close views', 'rings'], ['110m, for the whole world', 'coarse']]) {
    test(`at ${scale}: capitals on land, seas not`, () => {
      const rings = asset[key].map(decode);
      const wrong = [
        ...LAND.filter(([, lat, lon]) => !onLand(rings, lat, lon)).map(([name]) => `${name} is not on land`),
        ...SEA.filter(([, lat, lon]) => onLand(rings, lat, lon)).map(([name]) => `${name} is on land`),
      ];
      assert.deepEqual(wrong, []);
    });
  }

  test('every ring starts in the world the map draws first, its west end in [-180, 180)', () => {
    for (const key of ['rings', 'coarse']) {
      for (const pts of asset[key].map(decode)) {
        const west = Math.min(...pts.map((p) => p[0]));
        assert.ok(west >= -180 && west < 180, `a ring of ${key} begins its longitudes at ${west}`);
      }
    }
  });

  // The map's own path, for a view over each place at the zoom that takes the fine outlines
  // and at the one that takes the coarse ones: the pixel at the place is land or sea.
  test('the map draws the capitals as land and the seas as sea, close up and from afar', () => {
    const land = OrvMap.decodeLand(asset);
    const wrong = [];
    for (const k of [40, 2]) {
      for (const [name, lat, lon, want] of [...LAND.map((p) => [...p, true]), ...SEA.map((p) => [...p, false])]) {
        const c = Geo.project(lat, lon);
        const view = { cx: c.x, cy: c.y, k, w: 400, h: 300 };
        const { fill } = OrvMap.landPaths(land, view);
        if (filledEvenOdd(fill, 200, 150) !== want) wrong.push(`${name} at zoom ${k} drawn as ${want ? 'sea' : 'land'}`);
      }
    }
    assert.deepEqual(wrong, []);
  });
});

// Even-odd fill test over every subpath of an M/L/Z path.
function filledEvenOdd(d, x, y) {
  let inside = false;
  for (const sub of d.split('M').slice(1)) {
    const pts = sub.replace(/Z/g, '').split('L').map((s) => s.trim().split(/\s+/).map(Number));
    for (let i = 0, j = pts.length - 1; i < pts.length; j = i++) {
      const [xi, yi] = pts[i], [xj, yj] = pts[j];
      if (yi > y !== yj > y && x < ((xj - xi) * (y - yi)) / (yj - yi) + xi) inside = !inside;
    }
  }
  return inside;
}
