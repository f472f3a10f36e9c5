// The map's geometry in one place: distances and bearings on the sphere, the projection, and
// the outlines of the position rules as rings of [lat, lon] points. map.js only draws what
// these functions give it; node's test runner loads the same file through module.exports.
//
// Projection: Web Mercator, clamped at 85.0511 degrees so that the world is a square. It is
// conformal, so a circle rule looks round and a bearing keeps its angle at every latitude,
// and its scale at a latitude is one number (sec(lat)) in every direction: a radius measured
// on the map at the centre's latitude matches the great-circle distance. The cost is the
// stretch near the poles, which is why the poles are cut off.
(function (root, factory) {
  'use strict';
  const api = factory();
  if (typeof module === 'object' && module.exports) module.exports = api;
  if (root) root.OrvGeo = api;
})(typeof window !== 'undefined' ? window : null, function () {
  'use strict';

  // Mean radius of the Earth (IUGG, 6371.0088 km) in statute miles: the Rules file gives
  // circle radii and sector ranges in miles.
  const EARTH_RADIUS_MI = 6371.0088 / 1.609344;
  const KM_PER_MI = 1.609344;
  const HALF_CIRCUMFERENCE_MI = Math.PI * EARTH_RADIUS_MI;
  // A direction from a point means little beyond a quarter of the way round the Earth (the
  // rays bend back towards the antipode), so wedges and open sectors stop there.
  const MAX_REACH_MI = HALF_CIRCUMFERENCE_MI / 2;
  // Projected width (and height) of the whole world, in map units.
  const WORLD = 256;
  const MAX_LAT = 85.0511287798066;

  const rad = (d) => (d * Math.PI) / 180;
  const deg = (r) => (r * 180) / Math.PI;
  const clamp = (v, lo, hi) => (v < lo ? lo : v > hi ? hi : v);

  function normLon(lon) {
    const l = ((((lon + 180) % 360) + 360) % 360) - 180;
    return l === -180 && lon > 0 ? 180 : l;
  }

  // The point at `dist` miles from (lat, lon) along the great circle that leaves it at
  // `bearing` degrees clockwise from north.
  function destination(lat, lon, dist, bearing) {
    const p1 = rad(lat), d = dist / EARTH_RADIUS_MI, t = rad(bearing);
    const sinP2 = clamp(Math.sin(p1) * Math.cos(d) + Math.cos(p1) * Math.sin(d) * Math.cos(t), -1, 1);
    const p2 = Math.asin(sinP2);
    const l2 = rad(lon) + Math.atan2(Math.sin(t) * Math.sin(d) * Math.cos(p1), Math.cos(d) - Math.sin(p1) * sinP2);
    return { lat: deg(p2), lon: normLon(deg(l2)) };
  }

  // Great-circle distance in miles (haversine, sound for small distances too).
  function distance(lat1, lon1, lat2, lon2) {
    const p1 = rad(lat1), p2 = rad(lat2);
    const a = Math.sin((p2 - p1) / 2) ** 2 + Math.cos(p1) * Math.cos(p2) * Math.sin(rad(lon2 - lon1) / 2) ** 2;
    return 2 * EARTH_RADIUS_MI * Math.atan2(Math.sqrt(a), Math.sqrt(Math.max(0, 1 - a)));
  }

  // Initial bearing in degrees 0..360 of the great circle from the first point to the second.
  function bearing(lat1, lon1, lat2, lon2) {
    const p1 = rad(lat1), p2 = rad(lat2), dl = rad(lon2 - lon1);
    const y = Math.sin(dl) * Math.cos(p2);
    const x = Math.cos(p1) * Math.sin(p2) - Math.sin(p1) * Math.cos(p2) * Math.cos(dl);
    return (deg(Math.atan2(y, x)) + 360) % 360;
  }

  // Map units: x grows east from -180 degrees, y grows south from the clamped north edge.
  // A longitude outside -180..180 gives an x outside the world, on purpose: that is how a
  // shape crossing the 180th meridian stays in one piece.
  function project(lat, lon) {
    const p = rad(clamp(lat, -MAX_LAT, MAX_LAT));
    return {
      x: ((lon + 180) / 360) * WORLD,
      y: WORLD / 2 - (WORLD / (2 * Math.PI)) * Math.log(Math.tan(Math.PI / 4 + p / 2)),
    };
  }

  function unproject(x, y) {
    const lat = deg(2 * Math.atan(Math.exp(((WORLD / 2 - y) * 2 * Math.PI) / WORLD)) - Math.PI / 2);
    return { lat, lon: (x / WORLD) * 360 - 180 };
  }

  // Map units per mile at a latitude, the same in every direction.
  function unitsPerMile(lat) {
    return WORLD / (2 * Math.PI * EARTH_RADIUS_MI * Math.cos(rad(clamp(lat, -MAX_LAT, MAX_LAT))));
  }

  // Longitudes made continuous along a line of points: each one moved by whole turns to lie
  // within 180 degrees of the one before.
  function unwrap(points) {
    const out = [];
    let prev = null;
    for (const p of points) {
      let lon = p.lon;
      // By arithmetic, not by a loop of steps, so that no value can keep it turning.
      if (prev !== null) lon -= 360 * Math.round((lon - prev) / 360);
      out.push({ lat: p.lat, lon });
      prev = lon;
    }
    return out;
  }

  function insidePolygon(pts, x, y) {
    let inside = false;
    for (let i = 0, j = pts.length - 1; i < pts.length; j = i++) {
      const [xi, yi] = pts[i], [xj, yj] = pts[j];
      if (yi > y !== yj > y && x < ((xj - xi) * (y - yi)) / (yj - yi) + xi) inside = !inside;
    }
    return inside;
  }

  // A closed ring on the sphere as projected polygons to fill with the even-odd rule.
  // `interior` is a point known to lie inside the region the ring bounds. A ring around a
  // pole makes a whole turn of longitude and is closed over that pole (the one whose closure
  // holds the interior point); a ring whose region is the outside (a circle reaching past
  // the far side of the Earth) gets the world's rectangle around it.
  function ringToPolygons(ring, interior) {
    const u = unwrap(ring);
    const turns = Math.round((u[u.length - 1].lon - u[0].lon) / 360);
    const pts = u.map((p) => { const q = project(p.lat, p.lon); return [q.x, q.y]; });
    let xmin = Infinity, xmax = -Infinity;
    for (const [x] of pts) { if (x < xmin) xmin = x; if (x > xmax) xmax = x; }
    let ip = null;
    if (interior) {
      const q = project(interior.lat, interior.lon);
      // Bring the interior point into the ring's span of longitude.
      ip = [q.x - WORLD * Math.floor((q.x - xmin) / WORLD), q.y];
    }
    // An interior point past the map's edge (within 5 degrees of a pole) projects onto that
    // edge, where a point-in-polygon test cannot tell: it decides by its pole alone.
    const beyond = interior && Math.abs(interior.lat) >= MAX_LAT ? Math.sign(interior.lat) : 0;
    const offMap = pts.every(([, y]) => y <= 0) || pts.every(([, y]) => y >= WORLD);
    if (turns !== 0) {
      const first = pts[0][0], last = pts[pts.length - 1][0];
      const north = pts.concat([[last, 0], [first, 0]]);
      const south = pts.concat([[last, WORLD], [first, WORLD]]);
      let useNorth;
      if (beyond) useNorth = beyond > 0;
      else if (ip) useNorth = insidePolygon(north, ip[0], ip[1]);
      else useNorth = u.reduce((s, p) => s + p.lat, 0) >= 0;
      return { polygons: [useNorth ? north : south], pole: useNorth ? 'N' : 'S', outside: false, offMap };
    }
    if (ip && !beyond && !offMap && !insidePolygon(pts, ip[0], ip[1])) {
      // The world's rectangle with the ring cut out of it, the ring repeated one world to
      // either side, so that a view up to a world wide centred anywhere near shows it whole.
      const x0 = (xmin + xmax) / 2 - 2 * WORLD;
      const world = [[x0, 0], [x0 + 4 * WORLD, 0], [x0 + 4 * WORLD, WORLD], [x0, WORLD]];
      const shifted = (dx) => pts.map(([x, y]) => [x + dx, y]);
      return { polygons: [world, pts, shifted(WORLD), shifted(-WORLD)], pole: null, outside: true, offMap };
    }
    return { polygons: [pts], pole: null, outside: false, offMap };
  }

  function circleRing(lat, lon, radius, steps) {
    const n = steps || 128;
    const ring = [];
    for (let i = 0; i <= n; i++) ring.push(destination(lat, lon, radius, (360 * i) / n));
    return ring;
  }

  // Points along the great circle from (lat, lon) at `bearing`, from distance d0 to d1.
  function ray(lat, lon, bearingDeg, d0, d1, steps) {
    const out = [];
    for (let i = 0; i <= steps; i++) out.push(destination(lat, lon, d0 + ((d1 - d0) * i) / steps, bearingDeg));
    return out;
  }

  function arc(lat, lon, radius, b0, span, steps) {
    const out = [];
    for (let i = 0; i <= steps; i++) out.push(destination(lat, lon, radius, b0 + (span * i) / steps));
    return out;
  }

  const COMPASS = ['N', 'NE', 'E', 'SE', 'S', 'SW', 'W', 'NW'];

  // The outlines of one position rule. Returns {regions: [{ring, interior}], lines: [[points]],
  // rect, anchor: {lat, lon}, bearing, notes: [text]}: regions are filled (even-odd over all
  // of them), lines are stroked only, a rectangle is its corners (north-west, south-east) as
  // it runs along parallels and meridians. `reach` is how far a wedge or an open sector runs
  // (the view's edge).
  function ruleOutline(kind, v, station, reach) {
    const out = { regions: [], lines: [], anchor: null, notes: [], rect: null };
    const far = Math.min(Math.max(reach || 0, 1), MAX_REACH_MI);
    const ok = (...xs) => xs.every((x) => typeof x === 'number' && Number.isFinite(x));
    // The parser keeps positions within these bounds; anything else came from elsewhere.
    const place = (lat, lon) => ok(lat, lon) && Math.abs(lat) <= 90 && Math.abs(lon) <= 180;
    if (kind === 'circle') {
      if (!ok(v.radius) || !place(v.lat, v.lon)) { out.notes.push('its values are incomplete or out of range: not drawn'); return out; }
      out.anchor = { lat: v.lat, lon: v.lon };
      if (!(v.radius > 0)) { out.notes.push('a radius of 0 or less has no area: not drawn'); return out; }
      if (v.radius >= HALF_CIRCUMFERENCE_MI) {
        out.notes.push(`a radius of ${fmtMiles(v.radius)} covers the whole Earth: drawn over the whole map`);
        out.rect = { lat1: 90, lon1: -180, lat2: -90, lon2: 180, whole: true };
        return out;
      }
      if (v.radius > MAX_REACH_MI) out.notes.push(`a radius of ${fmtMiles(v.radius)} reaches over a quarter of the way round the Earth: the drawing is correct but far from round`);
      out.regions.push({ ring: circleRing(v.lat, v.lon, v.radius), interior: { lat: v.lat, lon: v.lon } });
      return out;
    }
    if (kind === 'rectangle') {
      if (!place(v.lat1, v.lon1) || !place(v.lat2, v.lon2)) { out.notes.push('its values are incomplete or out of range: not drawn'); return out; }
      const south = Math.min(v.lat1, v.lat2), north = Math.max(v.lat1, v.lat2);
      const west = Math.min(v.lon1, v.lon2), east = Math.max(v.lon1, v.lon2);
      out.rect = { lat1: north, lon1: west, lat2: south, lon2: east };
      out.anchor = { lat: (north + south) / 2, lon: (west + east) / 2 };
      if (east - west > 180) out.notes.push(`its corners are ${Math.round(east - west)} degrees of longitude apart: drawn between the two longitudes as written, the long way round, not across the 180th meridian`);
      if (north === south || east === west) out.notes.push('its corners share a latitude or a longitude: the box has no area and is drawn as a line');
      return out;
    }
    if (kind === 'compass') {
      if (!place(v.lat, v.lon) || !ok(v.direction) || v.direction < 1 || v.direction > 8) { out.notes.push('its values are incomplete or out of range: not drawn'); return out; }
      const b = (Math.round(v.direction) - 1) * 45;
      const n = 48;
      const ring = [{ lat: v.lat, lon: v.lon }]
        .concat(ray(v.lat, v.lon, b - 22.5, 0, far, n).slice(1))
        .concat(arc(v.lat, v.lon, far, b - 22.5, 45, 24).slice(1))
        .concat(ray(v.lat, v.lon, b + 22.5, far, 0, n).slice(1));
      out.regions.push({ ring, interior: destination(v.lat, v.lon, far / 2, b) });
      out.anchor = { lat: v.lat, lon: v.lon };
      out.bearing = b;
      if (Math.abs(v.lat) > 89.99) out.notes.push('its point is on a pole, where a compass direction has no meaning');
      return out;
    }
    if (kind === 'sector') {
      if (!ok(v.angle1, v.angle2, v.inner) || !(v.outer === undefined || v.outer === null || ok(v.outer))) {
        out.notes.push('its values are incomplete or out of range: not drawn'); return out;
      }
      if (!station || !place(station.lat, station.lon)) { out.notes.push('a sector lies around the station, and no Configuration gives its position: not drawn'); return out; }
      const { lat, lon } = station;
      const inner = Math.max(0, v.inner);
      const open = !(v.outer > 0);
      let outer = open ? far : v.outer;
      if (outer >= HALF_CIRCUMFERENCE_MI) outer = HALF_CIRCUMFERENCE_MI * 0.999;
      let span = v.angle2 - v.angle1;
      if (span < 0) span += 360;
      if (span > 360) span = 360;
      const mid = v.angle1 + span / 2;
      out.anchor = destination(lat, lon, inner + (Math.min(outer, far) - inner) / 2, mid);
      if (inner >= outer) {
        out.notes.push(`its inner range reaches past ${open ? 'the edge of the view' : 'its outer range'}: nothing to draw here`);
        return out;
      }
      if (span === 0) {
        out.notes.push('a sector of 0 degrees has no area: drawn as a line');
        out.lines.push(ray(lat, lon, v.angle1, inner, outer, 48));
        return out;
      }
      if (span >= 360) {
        out.regions.push({ ring: circleRing(lat, lon, outer), interior: { lat, lon } });
        if (inner > 0) out.regions.push({ ring: circleRing(lat, lon, inner), interior: { lat, lon } });
        return out;
      }
      const steps = Math.max(8, Math.ceil(span / 3));
      let ring = arc(lat, lon, outer, v.angle1, span, steps);
      if (inner > 0) ring = ring.concat(ray(lat, lon, v.angle2, outer, inner, 24).slice(1)).concat(arc(lat, lon, inner, v.angle2, -span, steps).slice(1));
      else ring = ring.concat(ray(lat, lon, v.angle2, outer, 0, 24).slice(1));
      ring = ring.concat(ray(lat, lon, v.angle1, inner, outer, 24).slice(1));
      out.regions.push({ ring, interior: destination(lat, lon, (inner + outer) / 2, mid) });
      return out;
    }
    return out;
  }

  function fmtMiles(mi) {
    return `${mi >= 100 ? Math.round(mi) : +mi.toPrecision(3)} mi (${Math.round(mi * KM_PER_MI)} km)`;
  }

  // Of a set of longitudes, the start of the shortest span that covers them all: the end of
  // the widest gap between neighbours on the circle. Fitting a view to rules on both sides of
  // the 180th meridian then shows them side by side rather than across the whole world.
  function coverStart(lons) {
    if (lons.length === 0) return -180;
    const s = lons.map(normLon).sort((a, b) => a - b);
    let best = s[0] + 360 - s[s.length - 1], start = s[0];
    for (let i = 1; i < s.length; i++) {
      const gap = s[i] - s[i - 1];
      if (gap > best) { best = gap; start = s[i]; }
    }
    return start;
  }

  return {
    EARTH_RADIUS_MI, KM_PER_MI, HALF_CIRCUMFERENCE_MI, MAX_REACH_MI, WORLD, MAX_LAT, COMPASS,
    normLon, destination, distance, bearing, project, unproject, unitsPerMile, unwrap,
    insidePolygon, ringToPolygons, circleRing, ruleOutline, coverStart, fmtMiles,
    miToKm: (mi) => mi * KM_PER_MI,
    kmToMi: (km) => km / KM_PER_MI,
  };
});
