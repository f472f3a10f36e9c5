// Rules and station as /api/check returns them, written by hand from examples/site.rul and
// examples/site.cfg (values in single precision, as the device receives them), plus the odd
// rules a map has to survive and a 50-rule file for the redraw benchmark.
(function (root) {
  'use strict';
  const f = Math.fround;
  const example = {
    station: { lat: f(45.375833), lon: -103.5, call: 'AB1CD', ssid: 9 },
    implicit: 'drop',
    rules: [
      { number: 1, line: 'Pass   destin    00   APRS   ', kind: 'destin', action: 'pass', source_line: 20, values: { call: 'APRS', ssid: null } },
      { number: 2, line: 'Pass   source    10   N0CALL*   ', kind: 'source', action: 'pass', source_line: 21, values: { call: 'N0CALL', ssid: null } },
      { number: 3, line: 'Drop   source    40   N0CALL-9   ', kind: 'source', action: 'drop', source_line: 22, values: { call: 'N0CALL', ssid: 9 } },
      { number: 4, line: 'Drop   destin    30   *   ', kind: 'destin', action: 'drop', source_line: 23, values: { call: '', ssid: null } },
      { number: 5, line: 'Pass   circle    00   25.000 mi R, 45.400002  D Lat, -10.70000   D Lon ', kind: 'circle', action: 'pass', source_line: 26, values: { radius: 25, lat: f(45.4), lon: f(-10.7) } },
      { number: 6, line: 'Pass   compass   00   NE Dir, 45.500000  D Lat, -10.70000   D Lon ', kind: 'compass', action: 'pass', source_line: 27, values: { lat: 45.5, lon: f(-10.7), direction: 2, name: 'NE' } },
      { number: 7, line: 'Drop   rectangle 00   46.000000  D Lat1, -12.00000   D Lon1, 44.500000  D Lat2, -9.50000    D Lon2', kind: 'rectangle', action: 'drop', source_line: 28, values: { lat1: 46, lon1: -12, lat2: 44.5, lon2: -9.5 } },
      { number: 8, line: 'Drop   sector    00   10.000 D Ang1, 80.000 D Ang2, 0.000 In R, 5.000 Out R', kind: 'sector', action: 'drop', source_line: 31, values: { angle1: 10, angle2: 80, inner: 0, outer: 5 } },
    ],
  };
  // The example rules moved next to the station, so that one view shows every kind.
  const near = JSON.parse(JSON.stringify(example));
  near.rules[4].values = { radius: 25, lat: f(45.8), lon: f(-103.1) };
  near.rules[5].values = { lat: f(44.9), lon: f(-104.1), direction: 2, name: 'NE' };
  near.rules[6].values = { lat1: 45.1, lon1: -103.2, lat2: 44.7, lon2: -102.6 };
  near.rules[7].values = { angle1: 200, angle2: 300, inner: 4, outer: 18 };
  near.rules.push({ number: 9, line: 'Drop   sector    00   10.000 D Ang1, 80.000 D Ang2, 0.000 In R, 5.000 Out R', kind: 'sector', action: 'drop', source_line: 32, values: { angle1: 10, angle2: 80, inner: 0, outer: 5 } });
  near.rules.push({ number: 10, line: '?      circle    10   8.000 mi R, 45.000000  D Lat, -103.80000  D Lon ', kind: 'circle', action: 'implicit', source_line: 33, values: { radius: 8, lat: 45, lon: -103.8 } });

  let n = 0;
  const rule = (kind, action, values) => ({ number: ++n, line: `${action === 'pass' ? 'Pass' : 'Drop'}   ${kind} (odd ${n})`, kind, action, source_line: n + 1, values });
  const odd = {
    station: { lat: 89.2, lon: 170, call: 'N0CALL', ssid: 0 },
    implicit: 'pass',
    rules: [
      rule('circle', 'drop', { radius: 10000, lat: 45, lon: -10 }),
      rule('rectangle', 'pass', { lat1: 10, lon1: 20, lat2: 40, lon2: -30 }),
      rule('rectangle', 'drop', { lat1: -10, lon1: 170, lat2: -30, lon2: -170 }),
      rule('sector', 'pass', { angle1: 40, angle2: 40, inner: 0, outer: 300 }),
      rule('sector', 'drop', { angle1: 0, angle2: 360, inner: 100, outer: 400 }),
      rule('sector', 'pass', { angle1: 300, angle2: 30, inner: 0, outer: 0 }),
      rule('circle', 'pass', { radius: 300, lat: -20, lon: 179.5 }),
      rule('compass', 'drop', { lat: 60, lon: 178, direction: 3, name: 'E' }),
      rule('circle', 'pass', { radius: 500, lat: 88, lon: 0 }),
      rule('circle', 'drop', { radius: 30000, lat: 0, lon: 0 }),
      rule('circle', 'drop', { radius: null, lat: 0, lon: 0 }),
    ],
  };
  function fifty(station) {
    const rules = [];
    const kinds = ['circle', 'rectangle', 'compass', 'sector'];
    for (let i = 0; i < 50; i++) {
      const kind = kinds[i % 4], action = i % 3 ? 'pass' : 'drop';
      const lat = station.lat + ((i * 7) % 13) / 10 - 0.6, lon = station.lon + ((i * 11) % 17) / 10 - 0.8;
      const values = kind === 'circle' ? { radius: 3 + (i % 9), lat, lon }
        : kind === 'rectangle' ? { lat1: lat, lon1: lon, lat2: lat - 0.2, lon2: lon + 0.3 }
        : kind === 'compass' ? { lat, lon, direction: 1 + (i % 8), name: 'N' }
        : { angle1: (i * 17) % 360, angle2: (i * 17 + 40) % 360, inner: i % 3, outer: i % 5 ? 10 + (i % 7) : 0 };
      rules.push({ number: i + 1, line: `${action === 'pass' ? 'Pass' : 'Drop'}   ${kind}    00   rule ${i + 1}`, kind, action, source_line: i + 3, values });
    }
    return { station, implicit: 'drop', rules };
  }
  root.MAP_FIXTURES = { example, near, odd, fifty: fifty(example.station) };
})(typeof window !== 'undefined' ? window : globalThis);
