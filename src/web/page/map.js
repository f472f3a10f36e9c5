// The map of the rules: the station and every position rule of the compiled Rules table,
// drawn as SVG over Natural Earth land outlines. The geometry comes from geo.js; this file
// turns it into paths in the view, and handles zoom, pan, focus and selection.
//
// Everything drawn carries its colours as SVG presentation attributes rather than CSS
// classes, so that the saved SVG looks the same in any program that opens it; map.css only
// sets the cursor and marks hover and focus.
(function (root, factory) {
  'use strict';
  const geo = root && root.OrvGeo ? root.OrvGeo : typeof require === 'function' ? require('./geo.js') : null;
  const api = factory(geo);
  if (typeof module === 'object' && module.exports) module.exports = api;
  if (root) root.OrvMap = api;
})(typeof window !== 'undefined' ? window : null, function (Geo) {
  'use strict';

  const SVGNS = 'http://www.w3.org/2000/svg';
  const WORLD = Geo.WORLD;
  const ATTRIBUTION = 'Land: Natural Earth (public domain)';
  const READINGS = [
    'Our readings: a compass rule is a 45\u00b0 wedge centred on its bearing, out to the edge of the view;',
    'a sector lies around the station, ranges in miles; with no outer range it reaches the edge of the view.',
  ];
  const STYLE = {
    pass: { color: '#17703a', fill: 'url(#orvmap-pass)', dash: null, word: 'pass' },
    drop: { color: '#b3261e', fill: 'url(#orvmap-drop)', dash: '7 4', word: 'drop' },
    implicit: { color: '#5a5f66', fill: 'url(#orvmap-other)', dash: '2 3', word: 'no action' },
  };
  const MIN_SPAN_MI = 20; // a fit never zooms closer than this across the view
  const MAX_K = 2e5; // pixels per map unit: about 2000 px per mile at the equator

  // ---- Pure helpers (exported for node's tests) -----------------------------------------

  // Screen coordinates of map units in a view {cx, cy, k, w, h}.
  function toScreen(view, x, y) {
    return [(x - view.cx) * view.k + view.w / 2, (y - view.cy) * view.k + view.h / 2];
  }

  function num(v) {
    // Far outside the view a path only needs to stay out of it; clamping keeps the numbers
    // within what every renderer handles.
    const c = v < -1e6 ? -1e6 : v > 1e6 ? 1e6 : v;
    return Math.round(c * 10) / 10;
  }

  // Where a screen point lies beyond the view (8 px margin): a bit per edge.
  function zoneOf(view, sx, sy) {
    return (sx < -8 ? 1 : sx > view.w + 8 ? 2 : 0) | (sy < -8 ? 4 : sy > view.h + 8 ? 8 : 0);
  }

  // An SVG path for polygons in map units, moved by `dx` map units. A point is left out
  // while it, the point drawn before it and the point after it all lie beyond one and the
  // same edge of the view: the outline then differs from the true one only out there, where
  // nothing shows (a wedge that runs to the view's edge costs a few points, not a hundred).
  function polygonsToPath(polygons, view, dx, closed) {
    let d = '';
    for (const poly of polygons) {
      const n = poly.length;
      let lz = 0;
      let [nx, ny] = n ? toScreen(view, poly[0][0] + dx, poly[0][1]) : [0, 0];
      for (let i = 0; i < n; i++) {
        const sx = nx, sy = ny;
        if (i + 1 < n) [nx, ny] = toScreen(view, poly[i + 1][0] + dx, poly[i + 1][1]);
        const z = zoneOf(view, sx, sy);
        if (i > 0 && i + 1 < n && (lz & z & zoneOf(view, nx, ny)) !== 0) continue;
        d += (i === 0 ? 'M' : 'L') + num(sx) + ' ' + num(sy);
        lz = z;
      }
      if (closed !== false) d += 'Z';
    }
    return d;
  }

  // The view's corners and edge midpoints as [lat, lon] points on the Earth.
  function viewPoints(view) {
    const out = [];
    for (const fx of [0, 0.5, 1]) {
      for (const fy of [0, 0.5, 1]) {
        const x = view.cx + (fx - 0.5) * (view.w / view.k);
        const y = view.cy + (fy - 0.5) * (view.h / view.k);
        out.push(Geo.unproject(x, Math.max(0, Math.min(WORLD, y))));
      }
    }
    return out;
  }

  // How far a shape from `from` must run to leave the view: the farthest corner or edge.
  function reachFrom(view, from) {
    let far = 0;
    for (const p of viewPoints(view)) far = Math.max(far, Geo.distance(from.lat, from.lon, p.lat, p.lon));
    return far * 1.1 + 1;
  }

  // The world copy (a multiple of WORLD) that brings x nearest to the view's centre.
  function copyShift(view, x) {
    return Math.round((view.cx - x) / WORLD) * WORLD;
  }

  // The outline of a rule in map units depends only on its values, the station (for a
  // sector) and how far a wedge must reach, so it is kept between redraws: typing changes one
  // rule, and the others cost only their paths. The reach is rounded up to steps of a
  // quarter, which any view it was rounded from still ends inside.
  const outlines = new Map();
  function outlineOf(rule, station, reach) {
    const v = (rule && rule.values) || {};
    const open = rule.kind === 'compass' || (rule.kind === 'sector' && !(v.outer > 0));
    const far = open ? Math.min(Geo.MAX_REACH_MI, Math.pow(1.25, Math.ceil(Math.log(Math.max(reach, 1)) / Math.log(1.25)))) : 0;
    const key = `${rule.kind}|${JSON.stringify(v)}|${rule.kind === 'sector' && station ? `${station.lat},${station.lon}` : ''}|${far}`;
    const kept = outlines.get(key);
    if (kept) return kept;
    const o = Geo.ruleOutline(rule.kind, v, station, far || reach);
    const groups = [];
    if (o.rect && !o.rect.whole) {
      const a = Geo.project(o.rect.lat1, o.rect.lon1), b = Geo.project(o.rect.lat2, o.rect.lon2);
      groups.push({ polys: [[[a.x, a.y], [b.x, a.y], [b.x, b.y], [a.x, b.y]]], ref: 0 });
    }
    let offMap = o.regions.length > 0;
    for (const r of o.regions) {
      const p = Geo.ringToPolygons(r.ring, r.interior);
      offMap = offMap && p.offMap;
      groups.push({ polys: p.polygons, ref: p.outside ? 1 : 0 });
    }
    if (offMap) o.notes.push(`it lies beyond ${Geo.MAX_LAT.toFixed(2)}\u00b0 of latitude, where the map ends`);
    for (const line of o.lines) {
      groups.push({ polys: [Geo.unwrap(line).map((p) => { const q = Geo.project(p.lat, p.lon); return [q.x, q.y]; })], ref: 0 });
    }
    const made = { o, groups, lineOnly: o.lines.length > 0 };
    if (outlines.size >= 500) outlines.clear();
    outlines.set(key, made);
    return made;
  }

  // One rule as what the view draws: {d, lineOnly, anchor: [sx, sy] | null, notes, outline}.
  // `d` is empty when there is nothing to draw.
  function buildShape(rule, station, view) {
    const v = (rule && rule.values) || {};
    const from = rule.kind === 'sector' ? station : v;
    const reach = from && Number.isFinite(from.lat) && Number.isFinite(from.lon) ? reachFrom(view, from) : Geo.MAX_REACH_MI;
    const made = outlineOf(rule, station, reach);
    const o = made.o, lineOnly = made.lineOnly;
    // Polygons in groups that move together between copies of the world; `ref` is the
    // polygon whose middle decides the copy (for a ring cut out of the world, the ring).
    const groups = made.groups.map((g) => ({ polys: g.polys, ref: g.ref }));
    if (o.rect && o.rect.whole) {
      const x0 = view.cx - view.w / view.k, x1 = view.cx + view.w / view.k;
      groups.unshift({ polys: [[[x0, 0], [x1, 0], [x1, WORLD], [x0, WORLD]]], ref: 0, fixed: true });
    }
    let dx = 0, anchor = null;
    if (o.anchor) {
      const a = Geo.project(o.anchor.lat, o.anchor.lon);
      // Each outline goes to the copy of the world nearest its anchor (a ring's points start
      // wherever its first bearing lands), then the whole shape to the copy nearest the view.
      for (const g of groups) {
        if (g.fixed) continue;
        let x0 = Infinity, x1 = -Infinity;
        for (const [x] of g.polys[g.ref]) { if (x < x0) x0 = x; if (x > x1) x1 = x; }
        const s = Math.round((a.x - (x0 + x1) / 2) / WORLD) * WORLD;
        if (s) g.polys = g.polys.map((poly) => poly.map(([x, y]) => [x + s, y]));
      }
      dx = copyShift(view, a.x);
      anchor = toScreen(view, a.x + dx, a.y);
      if (rule.kind === 'compass' && o.bearing !== undefined) {
        const t = (o.bearing * Math.PI) / 180;
        anchor = [anchor[0] + 24 * Math.sin(t), anchor[1] - 24 * Math.cos(t)];
      }
      if (o.rect && !o.rect.whole) {
        // A box often holds a circle at its middle: its number goes in its north-west corner
        // when the box is large enough on the screen to hold it there.
        const nw = Geo.project(o.rect.lat1, o.rect.lon1), se = Geo.project(o.rect.lat2, o.rect.lon2);
        const wpx = (se.x - nw.x) * view.k, hpx = (se.y - nw.y) * view.k;
        if (wpx > 60 && hpx > 44) {
          const [sx, sy] = toScreen(view, nw.x + dx + Math.round((a.x - nw.x) / WORLD) * WORLD, nw.y);
          anchor = [sx + 14, sy + 14];
        }
      }
      // A shape over the whole world is drawn around the view, not around its anchor.
      if (groups.length && groups[0].fixed) groups[0].polys = groups[0].polys.map((poly) => poly.map(([x, y]) => [x - dx, y]));
    }
    const polys = [].concat(...groups.map((g) => g.polys));
    const d = polys.length ? polygonsToPath(polys, view, dx, !lineOnly) : '';
    let x0 = Infinity, x1 = -Infinity, y0 = Infinity, y1 = -Infinity;
    for (const poly of polys) for (const [x, y] of poly) { if (x < x0) x0 = x; if (x > x1) x1 = x; if (y < y0) y0 = y; if (y > y1) y1 = y; }
    const sizePx = polys.length ? Math.max(x1 - x0, y1 - y0) * view.k : 0;
    return { d, lineOnly, anchor, sizePx, notes: o.notes, outline: o };
  }

  // The first of 1, 2, 5, 10, 20 ... whose length in pixels is at most `maxPx`.
  function niceLength(pxPerUnit, maxPx) {
    let best = null;
    for (let e = -3; e <= 5; e++) {
      for (const m of [1, 2, 5]) {
        const v = m * Math.pow(10, e);
        if (v * pxPerUnit <= maxPx) best = v;
      }
    }
    return best;
  }

  const GRID_STEPS = [90, 45, 30, 20, 10, 5, 2, 1, 0.5, 0.25, 0.1, 0.05, 0.02, 0.01];
  function gridStep(pxPerDeg) {
    let step = GRID_STEPS[0];
    for (const s of GRID_STEPS) if (s * pxPerDeg >= 80) step = s;
    return step;
  }

  function degreeLabel(value, step, pos, neg) {
    // As many decimals as the step has: 0.25 needs two, 0.5 one.
    const decimals = Math.min(4, (String(step).split('.')[1] || '').length);
    const v = Math.abs(value) < 1e-9 ? 0 : value;
    const text = Math.abs(v).toFixed(decimals) + '\u00b0';
    if (v === 0 || (pos === 'E' && Math.abs(Math.abs(v) - 180) < 1e-9)) return text;
    return text + (v > 0 ? pos : neg);
  }

  function stationLabel(s) {
    const call = s && typeof s.call === 'string' && s.call ? s.call : '(no call)';
    return Number.isInteger(s && s.ssid) ? `${call}-${s.ssid}` : call;
  }

  // Decodes the land asset made by tools/make-land-asset: rings of integer steps in
  // hundredths of a degree. Each ring keeps its projected points (so redrawing needs no
  // trigonometry), its bounding box in degrees, and which of its edges are seams: edges
  // along the 180th meridian or the south pole where Natural Earth cuts its polygons, filled
  // but never stroked as coast.
  function decodeLand(asset) {
    const decode = (list) => (Array.isArray(list) ? list : []).map((flat) => {
      const n = Math.floor(flat.length / 2);
      const xs = new Float64Array(n), ys = new Float64Array(n), seam = new Uint8Array(n);
      let lon = 0, lat = 0, w = Infinity, e = -Infinity, s = Infinity, nn = -Infinity;
      let prevLon = null, prevLat = null;
      for (let i = 0; i < n; i++) {
        lon += flat[2 * i]; lat += flat[2 * i + 1];
        const lo = lon / 100, la = lat / 100;
        const p = Geo.project(la, lo);
        xs[i] = p.x; ys[i] = p.y;
        if (lo < w) w = lo; if (lo > e) e = lo; if (la < s) s = la; if (la > nn) nn = la;
        if (prevLon !== null && ((Math.abs(lo) % 360 === 180 && lo === prevLon) || (Math.abs(la) >= 89.9 && Math.abs(prevLat) >= 89.9))) seam[i] = 1;
        prevLon = lo; prevLat = la;
      }
      return { xs, ys, seam, w, e, s, n: nn };
    });
    return { fine: decode(asset && asset.rings), coarse: decode(asset && asset.coarse) };
  }

  // Land fill and coast paths of the view: every world copy the view touches, rings outside
  // it skipped, points closer than 0.6 px to the last one dropped.
  function landPaths(land, view) {
    const rings = view.k * WORLD < 3000 && land.coarse.length ? land.coarse : land.fine;
    const left = view.cx - view.w / 2 / view.k, right = view.cx + view.w / 2 / view.k;
    const top = view.cy - view.h / 2 / view.k, bottom = view.cy + view.h / 2 / view.k;
    const parts = [], coast = [];
    // A ring's west end lies in the first world, but its east end may pass 180 degrees
    // (Eurasia reaches 190 in Chukotka): the copy west of the view holds such a ring's far end.
    for (let copy = Math.floor(left / WORLD) - 1; copy <= Math.floor(right / WORLD); copy++) {
      const dx = copy * WORLD;
      for (const r of rings) {
        const rx0 = ((r.w + 180) / 360) * WORLD + dx, rx1 = ((r.e + 180) / 360) * WORLD + dx;
        if (rx1 < left || rx0 > right) continue;
        const ry0 = Geo.project(r.n, 0).y, ry1 = Geo.project(r.s, 0).y;
        if (ry1 < top || ry0 > bottom) continue;
        // Points outside the view are dropped while the point before, the point and the
        // point after all lie beyond one and the same edge of it: the shorter outline then
        // differs from the true one only out there, where nothing shows.
        const n = r.xs.length;
        const zone = (sx, sy) => zoneOf(view, sx, sy);
        let lx = Infinity, ly = Infinity, lz = 0, f = '', c = '', pen = false;
        let nx = (r.xs[0] + dx - view.cx) * view.k + view.w / 2, ny = (r.ys[0] - view.cy) * view.k + view.h / 2;
        for (let i = 0; i < n; i++) {
          const sx = nx, sy = ny;
          const last = i === n - 1;
          if (!last) {
            nx = (r.xs[i + 1] + dx - view.cx) * view.k + view.w / 2;
            ny = (r.ys[i + 1] - view.cy) * view.k + view.h / 2;
          }
          const z = zone(sx, sy);
          if (i > 0 && !last && (lz & z & zone(nx, ny)) !== 0) continue;
          if (i > 0 && !last && Math.abs(sx - lx) < 0.6 && Math.abs(sy - ly) < 0.6 && !r.seam[i]) continue;
          const pt = num(sx) + ' ' + num(sy);
          f += (i === 0 ? 'M' : 'L') + pt;
          if (i > 0 && !r.seam[i] && pen) c += 'L' + pt;
          else c += 'M' + pt;
          pen = true;
          lx = sx; ly = sy; lz = z;
        }
        parts.push(f + 'Z');
        coast.push(c);
      }
    }
    return { fill: parts.join(''), coast: coast.join('') };
  }

  // ---- The map in the page ----------------------------------------------------------------

  const state = {
    svg: null, layers: null,
    view: { cx: WORLD / 2, cy: WORLD / 2, k: 3, w: 800, h: 500 },
    data: { station: null, rules: [], implicit: null },
    land: { fine: [], coarse: [] },
    follow: true, // the view fits itself to each update until the operator moves it
    highlighted: null, focusedRule: null, frame: 0, drag: null,
    landUrl: null, landAsked: false, // where the land asset is, and whether it was fetched or given
  };

  function el(tag, attrs, parent) {
    const e = document.createElementNS(SVGNS, tag);
    if (attrs) for (const k of Object.keys(attrs)) if (attrs[k] !== null && attrs[k] !== undefined) e.setAttribute(k, String(attrs[k]));
    if (parent) parent.appendChild(e);
    return e;
  }

  function clear(node) { while (node.firstChild) node.removeChild(node.firstChild); }

  function text(parent, x, y, content, attrs) {
    const t = el('text', Object.assign({ x: num(x), y: num(y), 'font-family': 'system-ui, sans-serif', 'font-size': 12, fill: '#1d2329' }, attrs || {}), parent);
    t.textContent = content;
    return t;
  }

  function halo(attrs) {
    return Object.assign({ stroke: '#ffffff', 'stroke-width': 3, 'stroke-linejoin': 'round', 'paint-order': 'stroke' }, attrs || {});
  }

  function makeDefs(defs) {
    const pattern = (id, color, build) => {
      const p = el('pattern', { id, width: 8, height: 8, patternUnits: 'userSpaceOnUse' }, defs);
      el('rect', { width: 8, height: 8, fill: color, 'fill-opacity': 0.12 }, p);
      build(p, color);
    };
    pattern('orvmap-pass', STYLE.pass.color, (p, c) => el('path', { d: 'M-2 10L10 -2M-2 2L2 -2M6 10L10 6', stroke: c, 'stroke-width': 1.4, 'stroke-opacity': 0.55 }, p));
    pattern('orvmap-drop', STYLE.drop.color, (p, c) => el('path', { d: 'M0 0L8 8M8 0L0 8', stroke: c, 'stroke-width': 1.1, 'stroke-opacity': 0.55 }, p));
    pattern('orvmap-other', STYLE.implicit.color, (p, c) => el('circle', { cx: 4, cy: 4, r: 1.3, fill: c, 'fill-opacity': 0.6 }, p));
  }

  function size() {
    const r = state.svg.getBoundingClientRect();
    const w = Math.round(r.width) || Number(state.svg.getAttribute('width')) || 800;
    const h = Math.round(r.height) || Number(state.svg.getAttribute('height')) || 500;
    return [Math.max(200, w), Math.max(150, h)];
  }

  function minK() { return Math.max(state.view.w, state.view.h) / WORLD; }

  function constrain() {
    const v = state.view;
    v.k = Math.min(MAX_K, Math.max(minK(), v.k));
    const half = v.h / 2 / v.k;
    v.cy = Math.min(WORLD - half, Math.max(half, v.cy));
    v.cx = ((v.cx % WORLD) + WORLD) % WORLD;
  }

  function init(svg, options) {
    const opts = options || {};
    if (!svg) return;
    // A second call for the same element (the page's, after the map set itself up) only
    // hands over what it brings.
    if (state.svg === svg) { if (opts.land) { state.landAsked = true; setLand(opts.land); } return; }
    state.svg = svg;
    clear(svg);
    svg.setAttribute('xmlns', SVGNS);
    svg.classList.add('orvmap');
    if (!svg.hasAttribute('tabindex')) svg.setAttribute('tabindex', '0');
    // The map holds controls (its buttons and shapes), which an image role would hide.
    svg.setAttribute('role', 'group');
    svg.setAttribute('aria-roledescription', 'map');
    if (!svg.hasAttribute('aria-label')) svg.setAttribute('aria-label', 'Map of the station and its rules');
    svg.setAttribute('aria-keyshortcuts', '+ - 0 ArrowLeft ArrowRight ArrowUp ArrowDown');
    linkStyle(opts.cssUrl || 'map.css');
    const defs = el('defs', null, svg);
    makeDefs(defs);
    const clipRect = el('rect', { x: 0, y: 0, width: 800, height: 500 }, el('clipPath', { id: 'orvmap-clip' }, defs));
    const L = { clipRect };
    L.sea = el('rect', { x: 0, y: 0, width: 800, height: 500, fill: '#dceaf4' }, svg);
    const body = el('g', { 'clip-path': 'url(#orvmap-clip)' }, svg);
    L.land = el('g', { 'data-layer': 'land' }, body);
    L.landFill = el('path', { fill: '#f4f1e8', 'fill-rule': 'evenodd', stroke: 'none' }, L.land);
    L.coast = el('path', { fill: 'none', stroke: '#9aa39a', 'stroke-width': 0.7 }, L.land);
    L.grid = el('g', { 'data-layer': 'graticule' }, body);
    L.shapes = el('g', { 'data-layer': 'rules' }, body);
    L.station = el('g', { 'data-layer': 'station' }, body);
    L.overlay = el('g', { 'data-layer': 'overlay' }, svg);
    L.tip = el('g', { 'data-layer': 'tooltip', visibility: 'hidden', 'pointer-events': 'none' }, svg);
    L.tipBox = el('rect', { rx: 4, fill: '#1d2329', 'fill-opacity': 0.92 }, L.tip);
    L.tipText = text(L.tip, 0, 0, '', { fill: '#ffffff', 'font-family': 'ui-monospace, Consolas, monospace' });
    // The line keeps the columns drules prints.
    L.tipText.setAttributeNS('http://www.w3.org/XML/1998/namespace', 'xml:space', 'preserve');
    L.toolbar = buildToolbar(svg);
    state.layers = L;
    bindEvents(svg);
    const [w, h] = size();
    Object.assign(state.view, { w, h });
    if (state.follow) fitView(); else constrain();
    state.landUrl = opts.landUrl || 'land.json';
    if (typeof ResizeObserver === 'function') {
      new ResizeObserver(() => {
        // A map that comes out of hiding fetches its land now, if nobody asked for it yet.
        if (shown()) loadLand();
        const [nw, nh] = size();
        if (nw !== state.view.w || nh !== state.view.h) {
          Object.assign(state.view, { w: nw, h: nh });
          if (state.follow) fitView(); else constrain();
          schedule();
        }
      }).observe(svg);
    }
    render();
    if (opts.land) { state.landAsked = true; setLand(opts.land); }
    else if (shown()) loadLand();
  }

  // Whether the map takes room on the page: a map inside a hidden view has no boxes.
  function shown() {
    return !!state.svg && state.svg.getClientRects().length > 0;
  }

  // The land asset is the largest file of the page, so it is fetched once, and only when the
  // map is first shown (or asked for): a page that never shows the map loads without it. A
  // fetch that fails is tried again the next time the map is shown.
  function loadLand() {
    if (state.landAsked || !state.svg || typeof fetch !== 'function') return;
    state.landAsked = true;
    const retry = () => { state.landAsked = false; };
    fetch(state.landUrl || 'land.json').then((r) => (r.ok ? r.json() : null))
      .then((a) => { if (a) setLand(a); else retry(); }).catch(retry);
  }

  // The map's stylesheet comes with it, whether or not the page links it.
  function linkStyle(href) {
    if (typeof document === 'undefined' || !document.head) return;
    for (const l of document.querySelectorAll('link[rel="stylesheet"]')) if ((l.getAttribute('href') || '').endsWith('map.css')) return;
    const link = document.createElement('link');
    link.rel = 'stylesheet';
    link.href = href;
    document.head.appendChild(link);
  }

  function setLand(asset) {
    try { state.land = decodeLand(asset); } catch (e) { state.land = { fine: [], coarse: [] }; }
    if (state.svg) render();
  }

  // The toolbar lives inside the SVG, so that it needs no room in the page's layout; the
  // saved SVG leaves it out.
  const TOOLS = [
    ['zoom-in', '+', 'Zoom in', () => zoomBy(1.6)],
    ['zoom-out', '\u2212', 'Zoom out', () => zoomBy(1 / 1.6)],
    ['fit', 'Fit', 'Fit to the rules and the station', () => fit()],
    ['save', 'Save SVG', 'Save the map as an SVG file', () => download()],
  ];
  function buildToolbar(parent) {
    const bar = el('g', { 'data-layer': 'toolbar', role: 'toolbar', 'aria-label': 'Map tools' }, parent);
    let x = 8;
    for (const [id, label, title, fn] of TOOLS) {
      const w = label.length > 2 ? 10 + label.length * 7.2 : 28;
      const b = el('g', { 'data-tool': id, role: 'button', tabindex: 0, 'aria-label': title, cursor: 'pointer' }, bar);
      el('rect', { x, y: 22, width: num(w), height: 26, rx: 4, fill: '#ffffff', stroke: '#8a96a3' }, b);
      text(b, x + w / 2, 39.5, label, { 'text-anchor': 'middle', 'font-size': label.length > 2 ? 12 : 16, 'pointer-events': 'none' });
      b.orvAction = fn;
      x += w + 6;
    }
    return bar;
  }

  function download() {
    const blob = new Blob([saveSvg()], { type: 'image/svg+xml' });
    const a = document.createElement('a');
    a.href = URL.createObjectURL(blob);
    a.download = 'orvhost-map.svg';
    document.body.appendChild(a);
    a.click();
    setTimeout(() => { URL.revokeObjectURL(a.href); a.remove(); }, 1000);
  }

  function ruleAt(target) {
    const g = target && target.closest ? target.closest('[data-rule],[data-kind="station"]') : null;
    return g && state.svg.contains(g) ? g : null;
  }

  function select(g) {
    const n = Number(g.getAttribute('data-rule'));
    const rule = state.data.rules.find((r) => r.number === n);
    if (!rule) return;
    highlight(n);
    // While the map edits, a picked shape gets its handles instead of showing its line.
    if (typeof api.onPickRule === 'function' && api.onPickRule(rule)) return;
    if (typeof api.onSelectRule === 'function') {
      try { api.onSelectRule(rule.source_line, rule.number); } catch (e) { /* the page's fault, not the map's */ }
    }
  }

  function bindEvents(svg) {
    const toolAt = (t) => (t && t.closest ? t.closest('[data-tool]') : null);
    svg.addEventListener('pointerdown', (ev) => {
      if (ev.button !== 0 || toolAt(ev.target)) return;
      // The drawing tools (draw.js) take the press when a tool or a handle wants it.
      if (typeof api.onPointerDown === 'function' && api.onPointerDown(ev)) return;
      state.drag = { x: ev.clientX, y: ev.clientY, cx: state.view.cx, cy: state.view.cy, moved: false, id: ev.pointerId };
    });
    svg.addEventListener('pointermove', (ev) => {
      const d = state.drag;
      if (d && d.id === ev.pointerId) {
        const mx = ev.clientX - d.x, my = ev.clientY - d.y;
        if (!d.moved && Math.abs(mx) + Math.abs(my) > 4) {
          d.moved = true;
          try { svg.setPointerCapture(ev.pointerId); } catch (e) { /* capture is a nicety */ }
          hideTip();
        }
        if (d.moved) {
          state.view.cx = d.cx - mx / state.view.k;
          state.view.cy = d.cy - my / state.view.k;
          moved();
        }
        return;
      }
      const g = ruleAt(ev.target);
      if (g) showTip(g); else if (!state.focusedRule) hideTip();
    });
    const end = (ev) => {
      const d = state.drag;
      state.drag = null;
      if (!d || d.id !== ev.pointerId) return;
      if (d.moved) { try { svg.releasePointerCapture(ev.pointerId); } catch (e) { /* released already */ } return; }
      if (ev.type === 'pointerup') { const g = ruleAt(ev.target); if (g && g.hasAttribute('data-rule')) select(g); }
    };
    svg.addEventListener('pointerup', end);
    svg.addEventListener('click', (ev) => { const t = toolAt(ev.target); if (t && t.orvAction) t.orvAction(); });
    svg.addEventListener('pointercancel', end);
    svg.addEventListener('pointerleave', () => { if (!state.drag && !state.focusedRule) hideTip(); });
    svg.addEventListener('wheel', (ev) => {
      ev.preventDefault();
      const r = svg.getBoundingClientRect();
      const f = Math.exp(-Math.max(-300, Math.min(300, ev.deltaY)) * (ev.deltaMode === 1 ? 0.05 : 0.0015));
      zoomBy(f, ev.clientX - r.left, ev.clientY - r.top);
    }, { passive: false });
    svg.addEventListener('focusin', (ev) => { const g = ruleAt(ev.target); state.focusedRule = g; if (g) showTip(g); });
    svg.addEventListener('focusout', () => { state.focusedRule = null; hideTip(); });
    svg.addEventListener('keydown', (ev) => {
      if (typeof api.onKeyDown === 'function' && api.onKeyDown(ev)) return;
      if (ev.ctrlKey || ev.metaKey || ev.altKey) return;
      const tool = toolAt(ev.target);
      if (tool && (ev.key === 'Enter' || ev.key === ' ')) { ev.preventDefault(); tool.orvAction(); return; }
      const g = ruleAt(ev.target);
      const step = 0.15;
      const v = state.view;
      let handled = true;
      switch (ev.key) {
        case 'Enter': case ' ':
          if (g && g.hasAttribute('data-rule')) select(g); else handled = false;
          break;
        case '+': case '=': zoomBy(1.6); break;
        case '-': case '_': zoomBy(1 / 1.6); break;
        case '0': fit(); break;
        case 'ArrowLeft': v.cx -= (v.w * step) / v.k; moved(); break;
        case 'ArrowRight': v.cx += (v.w * step) / v.k; moved(); break;
        case 'ArrowUp': v.cy -= (v.h * step) / v.k; moved(); break;
        case 'ArrowDown': v.cy += (v.h * step) / v.k; moved(); break;
        default: handled = false;
      }
      if (handled) ev.preventDefault();
    });
  }

  function moved() {
    state.follow = false;
    constrain();
    schedule();
  }

  function zoomBy(f, px, py) {
    const v = state.view;
    const sx = px === undefined ? v.w / 2 : px, sy = py === undefined ? v.h / 2 : py;
    // Keep the point under the pointer where it is.
    const mx = v.cx + (sx - v.w / 2) / v.k, my = v.cy + (sy - v.h / 2) / v.k;
    v.k = Math.min(MAX_K, Math.max(minK(), v.k * f));
    v.cx = mx - (sx - v.w / 2) / v.k;
    v.cy = my - (sy - v.h / 2) / v.k;
    moved();
  }

  function schedule() {
    if (state.frame || typeof requestAnimationFrame !== 'function') { if (!state.frame) render(); return; }
    state.frame = requestAnimationFrame(() => { state.frame = 0; render(); });
  }

  // Points a fit must show: the station and each rule's extent (a wedge or an open sector
  // runs to the view's edge, so only its point counts), one list per item so that each can
  // be moved as a whole to the side of the 180th meridian where the others are.
  function fitItems(data) {
    const items = [];
    const place = (lat, lon) => Number.isFinite(lat) && Number.isFinite(lon) && Math.abs(lat) <= 90 && Math.abs(lon) <= 180;
    const s = data.station;
    const home = s && place(s.lat, s.lon);
    if (home) items.push([{ lat: s.lat, lon: s.lon }]);
    for (const rule of data.rules || []) {
      const v = (rule && rule.values) || {};
      const kind = rule && rule.kind;
      if (kind === 'circle' && Number.isFinite(v.radius) && place(v.lat, v.lon)) {
        if (v.radius > 0 && v.radius < Geo.MAX_REACH_MI) items.push(Geo.unwrap(Geo.circleRing(v.lat, v.lon, v.radius, 32)));
        else items.push([{ lat: v.lat, lon: v.lon }]);
      } else if (kind === 'rectangle' && place(v.lat1, v.lon1) && place(v.lat2, v.lon2)) {
        items.push([{ lat: v.lat1, lon: Math.min(v.lon1, v.lon2) }, { lat: v.lat2, lon: Math.max(v.lon1, v.lon2) }]);
      } else if (kind === 'compass' && place(v.lat, v.lon)) {
        items.push([{ lat: v.lat, lon: v.lon }]);
      } else if (kind === 'sector' && home) {
        const r = Math.max(v.outer > 0 ? v.outer : 0, v.inner > 0 ? v.inner : 0);
        if (r > 0 && r < Geo.MAX_REACH_MI) items.push(Geo.unwrap(Geo.circleRing(s.lat, s.lon, r, 32)));
      }
    }
    return items;
  }

  // The view {cx, cy, k} of a w x h map that shows the station and the rules with a margin,
  // never closer than MIN_SPAN_MI across; the whole world when there is nothing to show.
  function fitFor(data, w, h) {
    const items = fitItems(data);
    const kMin = Math.max(w, h) / WORLD;
    if (!items.length) return { cx: WORLD / 2, cy: WORLD / 2, k: kMin };
    const start = Geo.coverStart(items.map((it) => it[0].lon));
    let x0 = Infinity, x1 = -Infinity, y0 = Infinity, y1 = -Infinity;
    for (const it of items) {
      const shift = 360 * Math.ceil((start - it[0].lon) / 360);
      for (const p of it) {
        const q = Geo.project(p.lat, p.lon + shift);
        x0 = Math.min(x0, q.x); x1 = Math.max(x1, q.x); y0 = Math.min(y0, q.y); y1 = Math.max(y1, q.y);
      }
    }
    const cx = (x0 + x1) / 2, cy = (y0 + y1) / 2;
    const minSpan = MIN_SPAN_MI * Geo.unitsPerMile(Geo.unproject(cx, cy).lat);
    const k = Math.min((w * 0.78) / Math.max(x1 - x0, minSpan), (h * 0.72) / Math.max(y1 - y0, minSpan));
    return { cx, cy, k: Math.min(MAX_K, Math.max(kMin, k)), box: { x0, x1, y0, y1 } };
  }

  // Whether the view already shows the fitted box well: inside it with a margin, at nearly
  // the fitted zoom. Typing then moves the shapes, not the map under them.
  function showsWell(view, target) {
    if (!target.box || target.k > view.k * 1.25 || target.k < view.k / 1.25) return false;
    const b = target.box, m = 0.04;
    const dx = Math.round((view.cx - (b.x0 + b.x1) / 2) / WORLD) * WORLD;
    const left = view.cx - view.w / 2 / view.k, top = view.cy - view.h / 2 / view.k;
    const w = view.w / view.k, h = view.h / view.k;
    return b.x0 + dx >= left + m * w && b.x1 + dx <= left + (1 - m) * w && b.y0 >= top + m * h && b.y1 <= top + (1 - m) * h;
  }

  function fitView() {
    const { cx, cy, k } = fitFor(state.data, state.view.w, state.view.h);
    Object.assign(state.view, { cx, cy, k });
    constrain();
  }

  function fit() {
    state.follow = true;
    if (!state.svg) return;
    fitView();
    schedule();
  }

  function update(data) {
    const d = data && typeof data === 'object' ? data : {};
    const station = d.station && typeof d.station === 'object' ? d.station : null;
    state.data = {
      station: station && Number.isFinite(station.lat) && Number.isFinite(station.lon) ? station : null,
      rules: Array.isArray(d.rules) ? d.rules.filter((r) => r && typeof r === 'object') : [],
      implicit: d.implicit === 'pass' || d.implicit === 'drop' ? d.implicit : null,
      stationFaulty: !!station && !(Number.isFinite(station.lat) && Number.isFinite(station.lon)),
    };
    if (!state.svg) return;
    if (!state.follow || showsWell(state.view, fitFor(state.data, state.view.w, state.view.h))) { drawRules(); return; }
    fitView();
    render();
  }

  function render() {
    if (!state.svg) return;
    const L = state.layers, v = state.view;
    state.svg.setAttribute('viewBox', `0 0 ${v.w} ${v.h}`);
    for (const r of [L.sea, L.clipRect]) { r.setAttribute('width', v.w); r.setAttribute('height', v.h); }
    const land = landPaths(state.land, v);
    L.landFill.setAttribute('d', land.fill);
    L.coast.setAttribute('d', land.coast);
    drawGrid();
    drawRules();
  }

  function drawGrid() {
    const L = state.layers, v = state.view;
    clear(L.grid);
    const pxPerDeg = (WORLD * v.k) / 360;
    const step = gridStep(pxPerDeg);
    const left = Geo.unproject(v.cx - v.w / 2 / v.k, 0).lon, right = Geo.unproject(v.cx + v.w / 2 / v.k, 0).lon;
    const top = Geo.unproject(0, Math.max(0, v.cy - v.h / 2 / v.k)).lat;
    const bottom = Geo.unproject(0, Math.min(WORLD, v.cy + v.h / 2 / v.k)).lat;
    let d = '';
    const labels = el('g', { 'font-size': 11, 'pointer-events': 'none' }, null);
    for (let i = Math.ceil(left / step); i * step <= right; i++) {
      const lon = i * step;
      const [sx] = toScreen(v, Geo.project(0, lon).x, 0);
      d += `M${num(sx)} 0V${v.h}`;
      text(labels, sx + 3, 13, degreeLabel(Geo.normLon(lon), step, 'E', 'W'), halo({ 'font-size': 11, fill: '#3d4a55' }));
    }
    for (let i = Math.ceil(bottom / step); i * step <= top; i++) {
      const lat = i * step;
      if (Math.abs(lat) > Geo.MAX_LAT) continue;
      const [, sy] = toScreen(v, 0, Geo.project(lat, 0).y);
      d += `M0 ${num(sy)}H${v.w}`;
      if (sy > 64 && sy < v.h - 50) text(labels, 4, sy - 3, degreeLabel(lat, step, 'N', 'S'), halo({ 'font-size': 11, fill: '#3d4a55' }));
    }
    el('path', { d, fill: 'none', stroke: '#5f7a8f', 'stroke-width': 0.6, 'stroke-opacity': 0.45 }, L.grid);
    L.grid.appendChild(labels);
  }

  function ruleArea(rule) {
    const v = rule.values || {};
    if (rule.kind === 'circle') return (v.radius || 0) ** 2;
    if (rule.kind === 'rectangle') return Math.abs((v.lat1 - v.lat2) * (v.lon1 - v.lon2)) * 4000 || 0;
    if (rule.kind === 'sector' && v.outer > 0) return v.outer ** 2;
    return Infinity;
  }

  function drawRules() {
    const L = state.layers, v = state.view;
    // A redraw replaces the shapes; the one that had the keyboard focus gets it back.
    const active = typeof document !== 'undefined' ? document.activeElement : null;
    const focused = active && L.shapes.contains(active) ? active.getAttribute('data-rule') : null;
    clear(L.shapes);
    clear(L.station);
    const notes = [];
    if (state.data.stationFaulty) notes.push('Station: its position is not a number: not drawn');
    else if (state.data.station && Math.abs(state.data.station.lat) > Geo.MAX_LAT) notes.push(`Station: beyond ${Geo.MAX_LAT.toFixed(2)}\u00b0 of latitude, drawn at the map's edge`);
    const rules = state.data.rules.filter((r) => ['circle', 'rectangle', 'compass', 'sector'].includes(r.kind));
    // Larger shapes go underneath, so that a small one inside a big one can still be picked.
    const order = rules.map((r, i) => [ruleArea(r), i, r]).sort((a, b) => b[0] - a[0] || a[1] - b[1]);
    const labels = [];
    for (const [, , rule] of order) {
      let shape;
      try { shape = buildShape(rule, state.data.station, v); } catch (e) { shape = { d: '', notes: ['it could not be drawn'] }; }
      const number = Number.isInteger(rule.number) ? rule.number : '?';
      for (const n of shape.notes || []) notes.push(`Rule ${number}: ${n}`);
      if (!shape.d) continue;
      const style = STYLE[rule.action] || STYLE.implicit;
      const line = typeof rule.line === 'string' ? rule.line : '';
      const g = el('g', {
        'data-rule': number, 'data-kind': rule.kind, 'data-action': rule.action || 'implicit',
        tabindex: 0, role: 'button', focusable: 'true',
        'aria-label': `Rule ${number}, ${style.word} ${rule.kind}: ${line.trim()}`,
      }, L.shapes);
      const hl = state.highlighted === rule.number;
      if (hl) g.setAttribute('data-highlight', 'true');
      el('path', {
        d: shape.d, 'fill-rule': 'evenodd',
        fill: shape.lineOnly ? 'none' : style.fill,
        stroke: style.color, 'stroke-width': hl ? 4 : shape.lineOnly ? 3 : 2,
        'stroke-dasharray': style.dash, 'stroke-linejoin': 'round',
      }, g);
      // Seen from afar a shape of a few miles is a speck: a small mark keeps it visible and
      // clickable, and its number stands beside it rather than on it.
      let at = shape.anchor;
      if (at && shape.sizePx < 10) {
        el('circle', { cx: num(at[0]), cy: num(at[1]), r: 5, fill: style.fill, stroke: style.color, 'stroke-width': 1.5, 'stroke-dasharray': style.dash ? '2 1.5' : null }, g);
        at = [at[0] + 11, at[1] - 10];
      }
      if (at) labels.push([g, at, number, style]);
    }
    // The overlay (legend, scale bar, notes, footer) is drawn over the shapes; a label that
    // would fall under it moves to the nearest place beside it.
    const layout = overlayLayout(notes);
    for (const [g, [ax, ay], number, style] of labels) {
      if (ax < -50 || ay < -50 || ax > v.w + 50 || ay > v.h + 50) continue;
      // A label just past the edge (a shape beyond the map's last latitude) is pulled in.
      const [x, y] = clearOf(Math.min(Math.max(ax, 12), v.w - 12), Math.min(Math.max(ay, 14), v.h - 44), layout.boxes, v);
      text(g, x, y + 4, `${number}`, halo({ 'text-anchor': 'middle', 'font-size': 13, 'font-weight': 'bold', fill: style.color, 'stroke-width': 3.5 }));
    }
    // The highlighted shape stays on top through every redraw.
    const lit = L.shapes.querySelector('[data-highlight]');
    if (lit) L.shapes.appendChild(lit);
    if (focused !== null) {
      const again = L.shapes.querySelector(`[data-rule="${CSS.escape(focused)}"]`);
      if (again) again.focus({ preventScroll: true });
    }
    drawStation(layout.boxes);
    drawOverlay(notes, layout);
    if (typeof api.onDrawn === 'function') { try { api.onDrawn(); } catch (e) { console.error(e); } }
  }

  function drawStation(boxes = []) {
    const s = state.data.station, v = state.view;
    if (!s) return;
    const p = Geo.project(s.lat, s.lon);
    const [x, y] = toScreen(v, p.x + copyShift(v, p.x), p.y);
    const label = stationLabel(s);
    const ns = `${Math.abs(s.lat).toFixed(5)}\u00b0${s.lat >= 0 ? 'N' : 'S'}`;
    const ew = `${Math.abs(s.lon).toFixed(5)}\u00b0${s.lon >= 0 ? 'E' : 'W'}`;
    const g = el('g', { 'data-kind': 'station', role: 'img', 'aria-label': `Station ${label} at ${ns} ${ew}`, 'data-line': `Station ${label}  ${ns} ${ew}` }, state.layers.station);
    el('path', { d: `M${num(x)} ${num(y - 9)}L${num(x + 8)} ${num(y + 6)}L${num(x - 8)} ${num(y + 6)}Z`, fill: '#1f4e9c', stroke: '#ffffff', 'stroke-width': 1.5 }, g);
    // The call sign stands right of the mark, or left of it where the overlay would hide it.
    const w = label.length * 8 + 4;
    const right = { x: x + 11, y: y - 8, w, h: 16 };
    const hidden = boxes.some((b) => right.x < b.x + b.w && right.x + right.w > b.x && right.y < b.y + b.h && right.y + right.h > b.y);
    text(g, hidden ? x - 11 : x + 11, y + 4, label, halo({ 'font-weight': 'bold', fill: '#1f4e9c', 'text-anchor': hidden ? 'end' : null }));
  }

  // Where the overlay's boxes lie in the view (the scale bar, the legend, the notes, the
  // footer), so that the labels of the shapes can keep clear of them.
  function overlayLayout(notes) {
    const v = state.view;
    const lat = Geo.unproject(v.cx, v.cy).lat;
    const pxPerMile = Geo.unitsPerMile(lat) * v.k;
    const mi = niceLength(pxPerMile, 130), km = niceLength(pxPerMile / Geo.KM_PER_MI, 130);
    const rows = footerRows(v.w), fh = 8 + 13 * rows.length;
    const by = v.h - fh - 40;
    const sw = Math.max(mi ? mi * pxPerMile : 0, km ? (km * pxPerMile) / Geo.KM_PER_MI : 0) + 64;
    const used = new Set(state.data.rules.filter((r) => ['circle', 'rectangle', 'compass', 'sector'].includes(r.kind)).map((r) => (STYLE[r.action] ? r.action : 'implicit')));
    used.add('pass'); used.add('drop');
    const keys = ['pass', 'drop', 'implicit'].filter((k) => used.has(k));
    const lw = 148, lh = 8 + 20 * keys.length + (state.data.implicit ? 18 : 0);
    const per = 11.5 * 0.56;
    const noteLines = wrapNotes(notes, Math.max(20, Math.floor((v.w - 32) / per)), 6);
    const noteW = Math.min(v.w - 16, Math.max(0, ...noteLines.map((n) => n.length)) * per + 16);
    return {
      pxPerMile, mi, km, by, sw, keys, lw, lh, rows, fh, noteLines,
      boxes: [
        { x: 8, y: by - 4, w: sw, h: 34 },
        { x: v.w - lw - 8, y: 8, w: lw, h: lh },
        ...(noteLines.length ? [{ x: 8, y: 56, w: noteW, h: 10 + 15 * noteLines.length }] : []),
        { x: 0, y: v.h - fh, w: v.w, h: fh },
      ],
    };
  }

  function drawOverlay(notes, layout = overlayLayout(notes)) {
    const L = state.layers, v = state.view;
    clear(L.overlay);
    const o = L.overlay;
    // Scale bar at the view's centre latitude, where Mercator's scale is exact.
    const { pxPerMile, mi, km, by, sw } = layout;
    const sb = el('g', { 'data-layer': 'scale', 'pointer-events': 'none' }, o);
    el('rect', { x: 8, y: by - 4, width: num(sw), height: 34, rx: 3, fill: '#ffffff', 'fill-opacity': 0.85 }, sb);
    if (mi) {
      el('path', { d: `M14 ${by + 8}h${num(mi * pxPerMile)}`, stroke: '#1d2329', 'stroke-width': 3 }, sb);
      text(sb, 18 + mi * pxPerMile, by + 12, `${mi} mi`, { 'font-size': 11 });
    }
    if (km) {
      el('path', { d: `M14 ${by + 19}h${num((km * pxPerMile) / Geo.KM_PER_MI)}`, stroke: '#6a737c', 'stroke-width': 3 }, sb);
      text(sb, 18 + (km * pxPerMile) / Geo.KM_PER_MI, by + 23, `${km} km`, { 'font-size': 11 });
    }
    // Legend: pass and drop differ by colour, pattern and outline.
    const { keys, lw, lh } = layout;
    const lg = el('g', { 'data-layer': 'legend', 'pointer-events': 'none' }, o);
    el('rect', { x: v.w - lw - 8, y: 8, width: lw, height: lh, rx: 3, fill: '#ffffff', 'fill-opacity': 0.88, stroke: '#c5ccd3' }, lg);
    keys.forEach((k, i) => {
      const y = 14 + 20 * i, st = STYLE[k];
      el('rect', { x: v.w - lw, y, width: 26, height: 14, fill: st.fill, stroke: st.color, 'stroke-width': 1.6, 'stroke-dasharray': st.dash }, lg);
      text(lg, v.w - lw + 32, y + 11, k === 'implicit' ? 'no pass or drop' : k, { 'font-size': 12 });
    });
    if (state.data.implicit) text(lg, v.w - lw, 14 + 20 * keys.length + 10, `Otherwise: ${state.data.implicit}`, { 'font-size': 11, fill: '#3d4a55' });
    // Notes about odd rules, at the top left, a few lines at most, wrapped to the view.
    if (layout.noteLines.length) {
      const shown = layout.noteLines;
      const ng = el('g', { 'data-layer': 'notes' }, o);
      const box = el('rect', { x: 8, y: 56, width: 10, height: 10 + 15 * shown.length, rx: 3, fill: '#fff8e1', 'fill-opacity': 0.94, stroke: '#d9a400' }, ng);
      let wmax = 0;
      shown.forEach((n, i) => {
        const t = text(ng, 16, 71 + 15 * i, n, { 'font-size': 11.5 });
        wmax = Math.max(wmax, measure(t, n, 11.5 * 0.56));
      });
      box.setAttribute('width', Math.min(v.w - 16, wmax + 16));
    }
    // The readings that are ours, and the attribution of the land, on the map itself: one
    // line when the view is wide enough, else two.
    const foot = el('g', { 'data-layer': 'footer', 'pointer-events': 'none' }, o);
    const { rows, fh } = layout;
    el('rect', { x: 0, y: v.h - fh, width: v.w, height: fh, fill: '#ffffff', 'fill-opacity': 0.85 }, foot);
    rows.forEach(([left, right], i) => {
      const y = v.h - fh + 15 + 13 * i;
      if (left) text(foot, 6, y, left, { 'font-size': 10.5, fill: '#3d4a55', 'data-note': i ? 'readings-2' : 'readings' });
      if (right) text(foot, v.w - 6, y, right, { 'font-size': 10.5, fill: '#3d4a55', 'text-anchor': 'end', 'data-note': 'attribution' });
    });
  }

  // The footer's lines: our readings wrapped to the width, the attribution at the right of
  // the last line when it fits there, else on a line of its own.
  function footerRows(width) {
    const per = 10.5 * 0.56, attrW = ATTRIBUTION.length * per + 24;
    const full = READINGS.join(' ');
    if (full.length * per + attrW < width) return [[full, ATTRIBUTION]];
    const fits = Math.max(20, Math.floor((width - 12) / per));
    const lines = [];
    const two = READINGS.every((r) => r.length <= fits);
    for (const part of two ? READINGS : [full]) {
      let line = '';
      for (const word of part.split(' ')) {
        if (line && line.length + 1 + word.length > fits) { lines.push(line); line = word; } else line = line ? `${line} ${word}` : word;
      }
      if (line) lines.push(line);
    }
    const rows = lines.map((l) => [l, '']);
    if (rows[0][0].length * per + attrW < width) rows[0][1] = ATTRIBUTION;
    else rows.push(['', ATTRIBUTION]);
    return rows;
  }

  // A point moved out of every box it falls in (with a margin for the label's size), to the
  // nearest side that stays in the view; a point in no box stays where it is.
  function clearOf(x, y, boxes, view, mx = 12, my = 12) {
    for (let pass = 0; pass < 3; pass++) {
      const b = boxes.find((r) => x > r.x - mx && x < r.x + r.w + mx && y > r.y - my && y < r.y + r.h + my);
      if (!b) break;
      const options = [
        [x, b.y - my - 1], [x, b.y + b.h + my + 1], [b.x - mx - 1, y], [b.x + b.w + mx + 1, y],
      ].filter(([px, py]) => px >= 0 && py >= 0 && px <= view.w && py <= view.h);
      if (!options.length) break;
      options.sort((p, q) => Math.hypot(p[0] - x, p[1] - y) - Math.hypot(q[0] - x, q[1] - y));
      [x, y] = options[0];
    }
    return [x, y];
  }

  // The notes as lines of at most `width` characters, broken between words, and at most
  // `most` lines: the last says how many notes were left out.
  function wrapNotes(notes, width, most) {
    const lines = [];
    let left = 0;
    for (let i = 0; i < notes.length; i++) {
      const wrapped = [];
      let line = '';
      for (const word of String(notes[i]).split(' ')) {
        if (line && line.length + 1 + word.length > width) { wrapped.push(line); line = `  ${word}`; } else line = line ? `${line} ${word}` : word;
      }
      if (line) wrapped.push(line);
      if (lines.length + wrapped.length > most - (i < notes.length - 1 ? 1 : 0)) { left = notes.length - i; break; }
      lines.push(...wrapped);
    }
    if (left) lines.push(`and ${left} more note${left === 1 ? '' : 's'}`);
    return lines;
  }

  function measure(t, content, perChar) {
    try { const w = t.getComputedTextLength(); if (w > 0) return w; } catch (e) { /* not laid out */ }
    return content.length * perChar;
  }

  function showTip(g) {
    const L = state.layers, v = state.view;
    let line;
    if (g.getAttribute('data-kind') === 'station') line = g.getAttribute('data-line') || '';
    else {
      const rule = state.data.rules.find((r) => r.number === Number(g.getAttribute('data-rule')));
      line = rule && typeof rule.line === 'string' ? `${rule.number}: ${rule.line.replace(/\s+$/, '')}` : '';
    }
    if (!line) return hideTip();
    L.tipText.textContent = line;
    const w = measure(L.tipText, line, 7.3) + 14;
    let x = 8, y = 40;
    try {
      const b = g.getBBox();
      x = Math.min(Math.max(8, b.x + b.width / 2 - w / 2), v.w - w - 8);
      y = b.y - 30 > 4 ? b.y - 30 : Math.min(b.y + b.height + 6, v.h - 54);
      if (y < 4 || y > v.h - 54) y = 40;
    } catch (e) { /* not laid out: top left */ }
    L.tipBox.setAttribute('x', num(x)); L.tipBox.setAttribute('y', num(y));
    L.tipBox.setAttribute('width', num(w)); L.tipBox.setAttribute('height', 22);
    L.tipText.setAttribute('x', num(x + 7)); L.tipText.setAttribute('y', num(y + 15));
    L.tip.setAttribute('visibility', 'visible');
  }

  function hideTip() { if (state.layers) state.layers.tip.setAttribute('visibility', 'hidden'); }

  function highlight(number) {
    state.highlighted = Number.isInteger(number) ? number : null;
    if (!state.svg) return;
    for (const g of state.layers.shapes.querySelectorAll('[data-rule]')) {
      const on = Number(g.getAttribute('data-rule')) === state.highlighted;
      const path = g.querySelector('path');
      if (path) path.setAttribute('stroke-width', on ? 4 : path.getAttribute('fill') === 'none' ? 3 : 2);
      if (on) g.setAttribute('data-highlight', 'true'); else g.removeAttribute('data-highlight');
      // The highlighted shape is drawn last, on top of the others.
      if (on) state.layers.shapes.appendChild(g);
    }
  }

  function saveSvg() {
    if (!state.svg) return '';
    const copy = state.svg.cloneNode(true);
    const v = state.view;
    copy.setAttribute('xmlns', SVGNS);
    copy.setAttribute('width', v.w);
    copy.setAttribute('height', v.h);
    copy.setAttribute('viewBox', `0 0 ${v.w} ${v.h}`);
    for (const a of ['tabindex', 'class', 'style', 'role', 'aria-label']) copy.removeAttribute(a);
    for (const layer of copy.querySelectorAll('[data-layer="tooltip"],[data-layer="toolbar"],[data-layer="draw"]')) layer.remove();
    copy.removeAttribute('aria-roledescription');
    copy.removeAttribute('aria-keyshortcuts');
    const title = document.createElementNS(SVGNS, 'title');
    title.textContent = 'orvhost: map of the rules';
    copy.insertBefore(title, copy.firstChild);
    // Interaction has no use in a file; each shape keeps its rule's line as a tooltip.
    for (const g of copy.querySelectorAll('[data-rule],[data-kind="station"]')) {
      for (const a of ['tabindex', 'role', 'focusable']) g.removeAttribute(a);
      const t = document.createElementNS(SVGNS, 'title');
      t.textContent = g.getAttribute('aria-label') || '';
      g.insertBefore(t, g.firstChild);
    }
    return '<?xml version="1.0" encoding="UTF-8"?>\n' + new XMLSerializer().serializeToString(copy) + '\n';
  }

  const api = {
    init, update, highlight, fit, saveSvg, setLand, loadLand,
    onSelectRule: null,
    // Hooks of the drawing tools (draw.js): a press or a key they handle returns true; a
    // picked rule they take returns true; onDrawn follows every redraw of the shapes.
    onPointerDown: null, onKeyDown: null, onPickRule: null, onDrawn: null,
    data: () => state.data,
    // For tests and the harness: the pure functions and the current view.
    buildShape, polygonsToPath, fitFor, landPaths, decodeLand, niceLength, gridStep, degreeLabel, stationLabel,
    clearOf, wrapNotes,
    view: () => Object.assign({}, state.view),
    zoomBy: (f) => zoomBy(f),
    redraw: () => { if (state.frame && typeof cancelAnimationFrame === 'function') cancelAnimationFrame(state.frame); state.frame = 0; render(); },
    ATTRIBUTION, READINGS,
  };
  // The page's map element is set up as soon as it exists, so that the page only has to
  // call update(); an explicit init() on the same element changes nothing.
  if (typeof document !== 'undefined') {
    const auto = () => {
      const svg = document.getElementById('map');
      if (!state.svg && svg && svg.namespaceURI === SVGNS && svg.localName === 'svg') init(svg);
    };
    if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', auto);
    else auto();
  }

  return api;
});
