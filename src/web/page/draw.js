// The map as an editor of the Rules file: tools that draw a circle, a box, a compass rule or
// a sector and write its line into the open Rules file, and handles that move a rule (or the
// station) and rewrite its line in place. The words come from drawgeo.js; the map (map.js)
// lends its toolbar, its view and a few hooks; the editor (app.js, window.OrvEditor) holds
// the text. What the map draws afterwards is what the live check compiled, as for typing:
// while a drag is under way a preview shows the values the line is about to hold.
(function () {
  'use strict';
  const OrvMap = window.OrvMap, Geo = window.OrvGeo, D = window.OrvDrawGeo;
  if (!OrvMap || !Geo || !D) return;
  const SVGNS = 'http://www.w3.org/2000/svg';
  const POSITION_KINDS = ['circle', 'rectangle', 'compass', 'sector'];
  const NOTATION_ORDER = ['file', 'deg', 'degdir', 'dms', 'colon', 'dotted'];
  const NOTATION_SHORT = { file: 'As file', deg: '45.5d', degdir: '45.5dN', dms: 'd m c', colon: 'D:M:S', dotted: 'D.M.m' };

  const S = {
    svg: null, layer: null, status: null, buttons: {},
    tool: null, // 'circle' | 'rectangle' | 'compass' | 'sector' | 'edit' | null
    action: 'pass', notation: 'file',
    pick: null, // the rule being edited: {line (1-based), kind} or {station: true}
    drag: null, // a press under way: {mode, ...}
    cursor: null, // the keyboard's crosshair while a tool is on: {lat, lon, first}
    undo: [], redo: [], lastKeyMove: null,
  };

  const el = (tag, attrs, parent) => {
    const e = document.createElementNS(SVGNS, tag);
    for (const k of Object.keys(attrs || {})) if (attrs[k] !== null && attrs[k] !== undefined) e.setAttribute(k, String(attrs[k]));
    if (parent) parent.appendChild(e);
    return e;
  };
  const editor = () => window.OrvEditor || null;
  const view = () => OrvMap.view();
  const station = () => (OrvMap.data() || {}).station || null;

  // What the tools have to say goes to the status line under the map (which screen readers
  // hear) and, for the eye, into a box on the map above its footer, where a drag shows the
  // values its line will hold without the operator looking away from the pointer.
  function say(text) {
    if (S.status) S.status.textContent = text;
    S.said = text;
    drawReadout();
  }

  function drawReadout() {
    if (!S.layer) return;
    const old = S.layer.querySelector('[data-draw="readout"]');
    if (old) old.remove();
    if (!S.said) return;
    const vw = view();
    const g = el('g', { 'data-draw': 'readout', 'aria-hidden': 'true', 'pointer-events': 'none' }, S.layer);
    const x = 220, y = vw.h - 84, max = Math.max(20, Math.floor((vw.w - x - 20) / 7.3));
    const text = S.said.length > max ? `${S.said.slice(0, max - 1)}\u2026` : S.said;
    el('rect', { x, y, width: Math.min(vw.w - x - 8, 14 + text.length * 7.3), height: 22, rx: 3, fill: '#1d2329', 'fill-opacity': 0.88 }, g);
    const t = el('text', { x: x + 7, y: y + 15, 'font-size': 12, fill: '#ffffff', 'font-family': 'ui-monospace, Consolas, monospace' }, g);
    t.textContent = text;
  }

  // ---- Toolbar -------------------------------------------------------------------------------

  const BUTTONS = [
    ['circle', 'Circle', 'Draw a circle rule: press at the centre, drag out the radius'],
    ['rectangle', 'Box', 'Draw a rectangle rule: drag from corner to corner'],
    ['compass', 'Compass', 'Draw a compass rule: press at the point, drag towards the direction'],
    ['sector', 'Sector', 'Draw a sector around the station: drag from the first angle to the second'],
    ['edit', 'Edit', 'Edit on the map: pick a shape or the station and drag its handles'],
    ['action', 'Pass', 'The action of the rules drawn: pass or drop'],
    ['notation', 'As file', 'The notation of the angles written: as the file uses, or one of the parser\u2019s'],
    ['undo', 'Undo', 'Undo the last drawing or drag (Ctrl+Z)'],
    ['redo', 'Redo', 'Redo (Ctrl+Shift+Z)'],
  ];

  function buildToolbar() {
    const bar = S.svg.querySelector('[data-layer="toolbar"]');
    if (!bar) return;
    let x = 8;
    for (const r of bar.querySelectorAll('rect')) x = Math.max(x, Number(r.getAttribute('x')) + Number(r.getAttribute('width')) + 6);
    x += 10;
    for (const [id, label, title] of BUTTONS) {
      const w = 10 + Math.max(label.length, id === 'notation' ? 7 : 0) * 7.2;
      const toggle = POSITION_KINDS.includes(id) || id === 'edit';
      const b = el('g', { 'data-tool': `draw-${id}`, role: 'button', tabindex: 0, 'aria-label': title, cursor: 'pointer', 'aria-pressed': toggle ? 'false' : null }, bar);
      el('rect', { x, y: 22, width: w, height: 26, rx: 4, fill: '#ffffff', stroke: '#8a96a3' }, b);
      const t = el('text', { x: x + w / 2, y: 39.5, 'text-anchor': 'middle', 'font-size': 12, 'pointer-events': 'none', 'font-family': 'system-ui, sans-serif' }, b);
      t.textContent = label;
      b.orvAction = () => press(id);
      S.buttons[id] = b;
      x += w + 4;
    }
  }

  function refreshToolbar() {
    for (const [id, b] of Object.entries(S.buttons)) {
      const rect = b.querySelector('rect'), t = b.querySelector('text');
      if (b.hasAttribute('aria-pressed')) {
        const on = S.tool === id;
        b.setAttribute('aria-pressed', on ? 'true' : 'false');
        rect.setAttribute('fill', on ? '#dbe7f7' : '#ffffff');
        rect.setAttribute('stroke', on ? '#1f4e9c' : '#8a96a3');
      }
      if (id === 'action') {
        t.textContent = S.action === 'pass' ? 'Pass' : 'Drop';
        b.setAttribute('aria-label', `The action of the rules drawn: ${S.action} (press to change)`);
      }
      if (id === 'notation') {
        const file = fileNotation();
        t.textContent = S.notation === 'file' ? `As file` : NOTATION_SHORT[S.notation];
        b.setAttribute('aria-label', `Angles are written ${S.notation === 'file' ? `as the file writes them (${D.NOTATIONS[file].label})` : `in ${D.NOTATIONS[S.notation].label}`}; press for the next notation`);
      }
      if (id === 'undo') b.setAttribute('aria-disabled', S.undo.length ? 'false' : 'true');
      if (id === 'redo') b.setAttribute('aria-disabled', S.redo.length ? 'false' : 'true');
    }
  }

  function press(id) {
    if (POSITION_KINDS.includes(id) || id === 'edit') {
      setTool(S.tool === id ? null : id);
      // The keyboard goes on where the tool works: the map, whose arrow keys now move the
      // drawing cross (or, in the edit tool, to the station's handle).
      if (S.tool === 'edit') { const h = S.layer.querySelector('[data-handle]'); (h || S.svg).focus({ preventScroll: true }); }
      else if (S.tool) S.svg.focus({ preventScroll: true });
    } else if (id === 'action') {
      S.action = S.action === 'pass' ? 'drop' : 'pass';
      say(`Rules drawn from now on ${S.action === 'pass' ? 'pass' : 'drop'} what they cover.`);
    } else if (id === 'notation') {
      S.notation = NOTATION_ORDER[(NOTATION_ORDER.indexOf(S.notation) + 1) % NOTATION_ORDER.length];
      say(S.notation === 'file' ? `Angles are written as the file writes them (${D.NOTATIONS[fileNotation()].label}).` : `Angles are written in ${D.NOTATIONS[S.notation].label}.`);
    } else if (id === 'undo') undo();
    else if (id === 'redo') redo();
    refreshToolbar();
  }

  function setTool(tool) {
    S.tool = tool;
    S.drag = null;
    S.lastKeyMove = null;
    clearPreview();
    if (POSITION_KINDS.includes(tool)) {
      S.pick = null;
      const v = view();
      const c = Geo.unproject(v.cx, v.cy);
      S.cursor = { lat: c.lat, lon: c.lon, first: null };
      const how = {
        circle: 'press at the centre and drag out the radius',
        rectangle: 'drag from one corner to the other',
        compass: 'press at the point and drag towards the direction',
        sector: 'drag around the station from the first angle to the second',
      }[tool];
      let msg = `${tool[0].toUpperCase()}${tool.slice(1)}: ${how}. With the keyboard: arrow keys move the cross (Shift for larger steps), Enter sets the first point and then the second, Escape stops.`;
      if (tool === 'sector' && !station()) msg = 'A sector lies around the station, and no Configuration gives its position: open one (or give it a position line) to draw a sector.';
      say(msg);
    } else {
      S.cursor = null;
      if (tool === 'edit') say('Edit: pick a shape or the station, then drag a handle (or focus it and use the arrow keys; Shift for larger steps).');
      else { S.pick = null; say(''); }
    }
    refreshToolbar();
    drawHandles();
  }

  // ---- Files ---------------------------------------------------------------------------------

  function rulesDoc() { const e = editor(); return e ? e.doc('rules') : null; }
  function configDoc() { const e = editor(); return e ? e.doc('config') : null; }

  function fileNotation() {
    const doc = rulesDoc();
    return (doc && D.fileNotation(doc.text)) || 'deg';
  }
  function notation() { return S.notation === 'file' ? fileNotation() : S.notation; }

  // One step of the history: the file's text before and after, the line to select, and for a
  // drag the values before and after (`moved`), which the handles use until the check of the
  // text an undo or redo puts back has returned.
  function commit(doc, before, after, line, moved) {
    if (before === after) return;
    S.undo.push({ doc, before, after, line, moved });
    if (S.undo.length > 200) S.undo.shift();
    S.redo = [];
    refreshToolbar();
  }

  // A step applies only to the text it left: once the file was typed in since, putting its
  // old text back would throw the typing away, so the map's history ends there.
  function stale(step, expected) {
    if (step.doc.text === expected) return false;
    S.undo = [];
    S.redo = [];
    say(`${step.doc.name} was changed in the editor since: the map's history of it ends there (the editor undoes typing).`);
    refreshToolbar();
    return true;
  }

  function undo() {
    const step = S.undo.pop();
    if (!step) { say('Nothing to undo.'); return; }
    if (stale(step, step.after)) return;
    editor().setText(step.doc, step.before, step.line);
    if (step.moved) S.pending = Object.assign({}, step.moved, { doc: step.doc, text: step.before, values: step.moved.before });
    S.redo.push(step);
    S.lastKeyMove = null;
    say(`Undone in ${step.doc.name}.`);
    refreshToolbar();
  }

  function redo() {
    const step = S.redo.pop();
    if (!step) { say('Nothing to redo.'); return; }
    if (stale(step, step.before)) return;
    editor().setText(step.doc, step.after, step.line);
    if (step.moved) S.pending = Object.assign({}, step.moved, { doc: step.doc, text: step.after, values: step.moved.after });
    S.undo.push(step);
    S.lastKeyMove = null;
    say(`Redone in ${step.doc.name}.`);
    refreshToolbar();
  }

  // Writes a new rule line at the cursor (after the cursor's line, or in its place when that
  // line is blank) or at the end of the file.
  function writeRule(kind, values) {
    const doc = rulesDoc();
    if (!doc) { say('Open a Rules file in the Files view first: a drawing becomes a line of it.'); return false; }
    const before = doc.text;
    if (D.countedLines(before) >= D.MAX_RULES) {
      say(`Not drawn: ${doc.name} already holds ${D.MAX_RULES} rule and implicit lines, the most the parser takes (it refuses a 51st).`);
      return false;
    }
    const fitted = D.fitValues(kind, values);
    const text = D.ruleLine(S.action, kind, fitted.values, notation());
    const lines = before.split('\n');
    const cur = editor().cursorLine(doc);
    let at;
    if (cur && cur <= lines.length && lines[cur - 1].trim() === '') { lines[cur - 1] = text; at = cur; }
    else if (cur && cur <= lines.length) { lines.splice(cur, 0, text); at = cur + 1; }
    else {
      if (lines.length && lines[lines.length - 1] === '') lines.splice(lines.length - 1, 0, text);
      else lines.push(text);
      at = lines.length && lines[lines.length - 1] === '' ? lines.length - 1 : lines.length;
    }
    const after = lines.join('\n');
    editor().setText(doc, after, at);
    commit(doc, before, after, at);
    say(`Written at line ${at} of ${doc.name}: ${text}${fitted.notes.length ? `. Note: ${fitted.notes.join('; ')}.` : ''}`);
    return true;
  }

  // ---- The rule being edited -----------------------------------------------------------------

  // What the handles belong to: the picked rule, or in the edit tool with nothing picked the
  // station, so that the keyboard reaches it too.
  function currentPick() {
    return S.pick || (S.tool === 'edit' && station() ? { station: true } : null);
  }

  // The picked rule's values: those of the last check, or, while the check of a drag just
  // ended is on its way, those the drag wrote (the file still holds what it wrote).
  function stationNow() {
    const p = S.pending, doc = configDoc();
    if (p && p.station && doc && p.doc === doc && p.text === doc.text) return p.values;
    return station();
  }

  function pickedRule() {
    if (!S.pick || S.pick.station) return null;
    const p = S.pending, doc = rulesDoc();
    if (p && !p.station && doc && p.doc === doc && p.text === doc.text && p.line === S.pick.line) return { values: p.values };
    const rules = (OrvMap.data() || {}).rules || [];
    return rules.find((r) => r.source_line === S.pick.line && r.kind === S.pick.kind) || null;
  }

  // The values a handle at a new point gives the picked rule (or the station).
  function moveHandle(handle, values, p) {
    const v = Object.assign({}, values);
    const st = station();
    switch (handle) {
      case 'centre': { v.lat = p.lat; v.lon = p.lon; break; }
      case 'rim': { v.radius = Geo.distance(v.lat, v.lon, p.lat, p.lon); break; }
      case 'corner1': { v.lat1 = p.lat; v.lon1 = p.lon; break; }
      case 'corner2': { v.lat2 = p.lat; v.lon2 = p.lon; break; }
      case 'direction': { v.direction = D.COMPASS_WORDS.indexOf(D.compassWord(Geo.bearing(v.lat, v.lon, p.lat, p.lon))) + 1; break; }
      case 'angle1': case 'angle2': { v[handle] = Geo.bearing(st.lat, st.lon, p.lat, p.lon); break; }
      case 'inner': { v.inner = Math.max(0, Geo.distance(st.lat, st.lon, p.lat, p.lon)); if (v.outer > 0 && v.inner >= v.outer) v.inner = v.outer * 0.99; break; }
      case 'outer': { v.outer = Math.max((v.inner || 0) + 0.01, Geo.distance(st.lat, st.lon, p.lat, p.lon)); break; }
      case 'station': { v.lat = p.lat; v.lon = p.lon; break; }
      default: break;
    }
    return v;
  }

  // Where each handle of a rule stands: [{id, lat, lon, label}].
  function handlesOf(kind, v) {
    const st = station();
    if (kind === 'circle') return [{ id: 'centre', lat: v.lat, lon: v.lon, label: 'centre' }, Object.assign({ id: 'rim', label: 'radius' }, Geo.destination(v.lat, v.lon, v.radius, 90))];
    if (kind === 'rectangle') return [{ id: 'corner1', lat: v.lat1, lon: v.lon1, label: 'first corner' }, { id: 'corner2', lat: v.lat2, lon: v.lon2, label: 'second corner' }];
    if (kind === 'compass') {
      const vw = view();
      const far = D.milesPerPixel(vw, v.lat) * 60;
      return [{ id: 'centre', lat: v.lat, lon: v.lon, label: 'point' }, Object.assign({ id: 'direction', label: 'direction' }, Geo.destination(v.lat, v.lon, far, (v.direction - 1) * 45))];
    }
    if (kind === 'sector' && st) {
      const vw = view();
      const outer = v.outer > 0 ? v.outer : D.milesPerPixel(vw, st.lat) * 150;
      let span = v.angle2 - v.angle1;
      if (span < 0) span += 360;
      const mid = v.angle1 + span / 2;
      const hs = [
        Object.assign({ id: 'angle1', label: 'first angle' }, Geo.destination(st.lat, st.lon, outer, v.angle1)),
        Object.assign({ id: 'angle2', label: 'second angle' }, Geo.destination(st.lat, st.lon, outer, v.angle2)),
        Object.assign({ id: 'inner', label: 'inner range' }, v.inner > 0 ? Geo.destination(st.lat, st.lon, v.inner, mid) : { lat: st.lat, lon: st.lon }),
      ];
      if (v.outer > 0) hs.push(Object.assign({ id: 'outer', label: 'outer range' }, Geo.destination(st.lat, st.lon, v.outer, mid)));
      return hs;
    }
    return [];
  }

  // The words the values will be written as, for the status while dragging.
  function describe(kind, v, notationUsed) {
    const n = notationUsed || notation();
    const w = D.valueWords(kind, Object.assign({}, D.fitValues(kind, v).values, kind === 'sector' && !(v.outer > 0) ? { outer: undefined } : {}), n);
    if (kind === 'circle') return `radius ${w.radius} mi (${Math.round(v.radius * Geo.KM_PER_MI)} km), centre ${w.lat}, ${w.lon}`;
    if (kind === 'rectangle') return `corners ${w.lat1}, ${w.lon1} and ${w.lat2}, ${w.lon2}`;
    if (kind === 'compass') return `direction ${w.direction} from ${w.lat}, ${w.lon}`;
    if (kind === 'sector') return `angles ${w.angle1} to ${w.angle2}, ranges ${w.inner}${w.outer ? ` to ${w.outer}` : ''} mi`;
    return '';
  }

  function rewriteStation(text, p) {
    return D.rewriteStation(text, p.lat, p.lon, S.notation === 'file' ? null : S.notation, fileNotation());
  }

  // Applies new values of the picked rule (or the station) to its file. `step` is the
  // history step of the drag under way, made on its first move.
  function applyEdit(values, drag, delay) {
    const ed = editor();
    if (S.pick.station) {
      const doc = configDoc();
      if (!doc) { say('Open the Configuration file in the Files view first: the station is its position line.'); return; }
      const r = rewriteStation(drag.base, values);
      ed.setText(doc, r.text, r.line, delay);
      drag.doc = doc; drag.after = r.text; drag.line = r.line;
      say(`Station: position ${r.words} (line ${r.line} of ${doc.name})`);
      return;
    }
    const doc = rulesDoc();
    if (!doc) return;
    const lines = drag.base.split('\n');
    const i = S.pick.line - 1;
    const fitted = D.fitValues(S.pick.kind, values);
    // A line keeps its own notation unless the operator picked one.
    const n = S.notation === 'file' ? (lines[i] !== undefined && D.lineNotation(lines[i], S.pick.kind)) || fileNotation() : S.notation;
    const line = lines[i] !== undefined ? D.rewriteLine(lines[i], S.pick.kind, fitted.values, n) : null;
    if (line === null) { say(`Line ${S.pick.line} of ${doc.name} no longer holds that rule.`); return; }
    lines[i] = line;
    const text = lines.join('\n');
    ed.setText(doc, text, S.pick.line, delay);
    drag.doc = doc; drag.after = text; drag.line = S.pick.line;
    say(`Rule at line ${S.pick.line}: ${describe(S.pick.kind, values, n)}${fitted.notes.length ? `. Note: ${fitted.notes.join('; ')}` : ''}`);
  }

  // ---- Drawing on the layer --------------------------------------------------------------------

  function clearPreview() {
    if (!S.layer) return;
    const p = S.layer.querySelector('[data-draw="preview"]');
    if (p) p.remove();
  }

  // A ring of [lat, lon] points as a path in the view, kept in one piece across the 180th
  // meridian by unwrapping it first.
  function ringPath(points, closed) {
    const vw = view();
    const u = Geo.unwrap(points);
    if (!u.length) return '';
    const [sx0] = D.latLonToScreen(vw, u[0].lat, u[0].lon);
    const base = Geo.project(u[0].lat, u[0].lon).x;
    let d = '';
    u.forEach((p, i) => {
      const q = Geo.project(p.lat, p.lon);
      const x = sx0 + (q.x - base) * vw.k;
      const y = (q.y - vw.cy) * vw.k + vw.h / 2;
      d += `${i ? 'L' : 'M'}${x.toFixed(1)} ${y.toFixed(1)}`;
    });
    return closed ? `${d}Z` : d;
  }

  function previewPath(kind, v) {
    const st = station();
    if (kind === 'circle') return v.radius > 0 ? ringPath(Geo.circleRing(v.lat, v.lon, v.radius, 96), true) : '';
    if (kind === 'rectangle') {
      const a = D.latLonToScreen(view(), v.lat1, v.lon1);
      const lonB = v.lon1 + (v.lon2 - v.lon1);
      const pa = Geo.project(v.lat1, v.lon1), pb = Geo.project(v.lat2, lonB);
      const bx = a[0] + (pb.x - pa.x) * view().k, by = a[1] + (pb.y - pa.y) * view().k;
      return `M${a[0].toFixed(1)} ${a[1].toFixed(1)}H${bx.toFixed(1)}V${by.toFixed(1)}H${a[0].toFixed(1)}Z`;
    }
    if (kind === 'compass') {
      const far = D.milesPerPixel(view(), v.lat) * 80, b = (v.direction - 1) * 45;
      return ringPath([{ lat: v.lat, lon: v.lon }, Geo.destination(v.lat, v.lon, far, b - 22.5), Geo.destination(v.lat, v.lon, far, b + 22.5)], true);
    }
    if (kind === 'sector' && st) {
      const o = Geo.ruleOutline('sector', Object.assign({}, v, { outer: v.outer > 0 ? v.outer : D.milesPerPixel(view(), st.lat) * 150 }), st, 1);
      if (o.regions.length) return o.regions.map((r) => ringPath(r.ring, true)).join('');
      if (o.lines.length) return ringPath(o.lines[0], false);
    }
    return '';
  }

  function showPreview(kind, v) {
    clearPreview();
    const d = previewPath(kind, v);
    if (!d) return;
    el('path', { 'data-draw': 'preview', d, fill: S.action === 'pass' ? '#17703a' : '#b3261e', 'fill-opacity': 0.15, stroke: '#1f4e9c', 'stroke-width': 2, 'stroke-dasharray': '5 3', 'fill-rule': 'evenodd', 'pointer-events': 'none' }, S.layer);
  }

  // The handles of the picked rule, and the keyboard's crosshair, drawn after every redraw of
  // the map (it clears nothing of this layer, so they are placed again).
  function drawHandles() {
    if (!S.layer) return;
    const active = document.activeElement;
    const focused = active && S.layer.contains(active) ? active.getAttribute('data-handle') : null;
    for (const h of [...S.layer.querySelectorAll('[data-handle],[data-draw="cursor"]')]) h.remove();
    const vw = view();
    if (S.cursor && POSITION_KINDS.includes(S.tool)) {
      const [x, y] = D.latLonToScreen(vw, S.cursor.lat, S.cursor.lon);
      const g = el('g', { 'data-draw': 'cursor', 'pointer-events': 'none' }, S.layer);
      el('path', { d: `M${x - 12} ${y}H${x + 12}M${x} ${y - 12}V${y + 12}`, stroke: '#ffffff', 'stroke-width': 4 }, g);
      el('path', { d: `M${x - 12} ${y}H${x + 12}M${x} ${y - 12}V${y + 12}`, stroke: '#1f4e9c', 'stroke-width': 2 }, g);
    }
    const pk = currentPick();
    if (!pk || S.tool !== 'edit') return;
    let hs;
    if (pk.station) {
      const st = (S.drag && S.drag.values) || stationNow();
      if (!st) return;
      hs = [{ id: 'station', lat: st.lat, lon: st.lon, label: 'the station' }];
    } else {
      const values = S.drag && S.drag.values ? S.drag.values : (pickedRule() || {}).values;
      if (!values) return;
      hs = handlesOf(pk.kind, values);
    }
    for (const h of hs) {
      if (!Number.isFinite(h.lat) || !Number.isFinite(h.lon)) continue;
      const [x, y] = D.latLonToScreen(vw, h.lat, h.lon);
      const g = el('g', {
        'data-handle': h.id, tabindex: 0, role: 'button', focusable: 'true',
        'aria-label': `Handle: ${h.label}${pk.station ? '' : ` of the rule at line ${pk.line}`}; arrow keys move it, Shift for larger steps`,
        'aria-roledescription': 'handle', cursor: 'move',
      }, S.layer);
      el('circle', { cx: x.toFixed(1), cy: y.toFixed(1), r: 7, fill: '#ffffff', stroke: '#1f4e9c', 'stroke-width': 2.5 }, g);
      if (focused === h.id) g.focus({ preventScroll: true });
    }
  }

  // ---- Pointer ---------------------------------------------------------------------------------

  function pointAt(ev) {
    const r = S.svg.getBoundingClientRect();
    return D.screenToLatLon(view(), ev.clientX - r.left, ev.clientY - r.top);
  }

  // The values of a new shape drawn from point a to point b.
  function drawnValues(kind, a, b) {
    const st = station();
    if (kind === 'circle') return { radius: Geo.distance(a.lat, a.lon, b.lat, b.lon), lat: a.lat, lon: a.lon };
    // Keep b's longitude within half a turn of a's, so that a box drawn across the 180th
    // meridian keeps the span the operator drew.
    if (kind === 'rectangle') return { lat1: a.lat, lon1: a.lon, lat2: b.lat, lon2: b.lon - 360 * Math.round((b.lon - a.lon) / 360) };
    if (kind === 'compass') {
      const same = Math.abs(a.lat - b.lat) + Math.abs(a.lon - b.lon) < 1e-12;
      return { direction: same ? 1 : D.COMPASS_WORDS.indexOf(D.compassWord(Geo.bearing(a.lat, a.lon, b.lat, b.lon))) + 1, lat: a.lat, lon: a.lon };
    }
    if (kind === 'sector' && st) {
      return {
        angle1: Geo.bearing(st.lat, st.lon, a.lat, a.lon), angle2: Geo.bearing(st.lat, st.lon, b.lat, b.lon),
        inner: 0, outer: Math.max(Geo.distance(st.lat, st.lon, a.lat, a.lon), Geo.distance(st.lat, st.lon, b.lat, b.lon)),
      };
    }
    return null;
  }

  function drawable(kind) {
    if (kind === 'sector' && !station()) {
      say('A sector lies around the station, and no Configuration gives its position: open one (or give it a position line) to draw a sector.');
      return false;
    }
    const doc = rulesDoc();
    if (!doc) { say('Open a Rules file in the Files view first: a drawing becomes a line of it.'); return false; }
    if (D.countedLines(doc.text) >= D.MAX_RULES) {
      say(`Not drawn: ${doc.name} already holds ${D.MAX_RULES} rule and implicit lines, the most the parser takes (it refuses a 51st).`);
      return false;
    }
    return true;
  }

  function onPointerDown(ev) {
    const handle = ev.target.closest ? ev.target.closest('[data-handle]') : null;
    if (handle && currentPick()) {
      startDrag(handle.getAttribute('data-handle'), ev.pointerId);
      capture(ev);
      return true;
    }
    if (S.tool === 'edit') {
      // The station is picked on press, as it is no button of the map's.
      const st = ev.target.closest ? ev.target.closest('[data-kind="station"]') : null;
      if (st) { pick({ station: true }); startDrag('station', ev.pointerId); capture(ev); return true; }
      return false;
    }
    if (!POSITION_KINDS.includes(S.tool)) return false;
    if (!drawable(S.tool)) return true;
    const a = pointAt(ev);
    S.drag = { mode: 'draw', id: ev.pointerId, a, b: a };
    capture(ev);
    showPreview(S.tool, drawnValues(S.tool, a, a));
    return true;
  }

  function capture(ev) { try { S.svg.setPointerCapture(ev.pointerId); } catch (e) { /* a nicety */ } ev.preventDefault(); }

  function startDrag(handle, id) {
    S.pick = currentPick();
    const doc = S.pick.station ? configDoc() : rulesDoc();
    const values = S.pick.station ? stationNow() : (pickedRule() || {}).values;
    if (!doc || !values) { say(S.pick.station ? 'Open the Configuration file in the Files view first: the station is its position line.' : 'That rule is not in the open Rules file.'); return; }
    // The values come from the last check; while the check of a newer text is on its way
    // (and the values are not the ones a drag or an undo just wrote) they could be old, and a
    // drag would write them back over what was typed.
    const p = S.pending;
    const known = p && p.doc === doc && p.text === doc.text && !!p.station === !!S.pick.station;
    if (!known && !editor().checked(doc)) { say('Waiting for the check of the last change: try again in a moment.'); return; }
    S.drag = { mode: 'handle', handle, id, doc, base: doc.text, start: Object.assign({}, values), values: Object.assign({}, values) };
  }

  function onPointerMove(ev) {
    const d = S.drag;
    if (!d || d.id !== ev.pointerId) return;
    const p = pointAt(ev);
    if (d.mode === 'draw') {
      d.b = p;
      const v = drawnValues(S.tool, d.a, p);
      if (v) { showPreview(S.tool, v); say(`${S.tool}: ${describe(S.tool, v)}`); }
      return;
    }
    moveDragTo(p, 150);
  }

  function moveDragTo(p, delay) {
    const d = S.drag;
    d.values = moveHandle(d.handle, d.values, p);
    if (!S.pick.station && S.pick.kind === 'sector' && !(d.start.outer > 0)) d.values.outer = 0;
    applyEdit(d.values, d, delay);
    if (!S.pick.station) showPreview(S.pick.kind, d.values);
    drawHandles();
  }

  function onPointerUp(ev) {
    const d = S.drag;
    if (!d || d.id !== ev.pointerId) return;
    S.drag = null;
    try { S.svg.releasePointerCapture(ev.pointerId); } catch (e) { /* released already */ }
    clearPreview();
    if (d.mode === 'draw') {
      if (ev.type === 'pointercancel') return;
      const v = drawnValues(S.tool, d.a, d.b);
      if (!v) return;
      if (S.tool === 'circle' && !(v.radius > 0)) { say('A circle needs a radius: drag out from its centre.'); return; }
      writeRule(S.tool, v);
      return;
    }
    if (d.after !== undefined) {
      commit(d.doc, d.base, d.after, d.line, { station: !!S.pick.station, line: d.line, before: d.start, after: d.values });
      S.pending = { station: !!S.pick.station, doc: d.doc, text: d.after, line: d.line, values: d.values };
    }
    drawHandles();
  }

  function pick(p) {
    S.pick = p;
    refreshToolbar();
    drawHandles();
    const first = S.layer.querySelector('[data-handle]');
    if (first && p && !p.station) say(`Editing the rule at line ${p.line}: drag a handle, or Tab to it and use the arrow keys.`);
    else if (p && p.station) say('Editing the station: drag it, or use the arrow keys.');
  }

  function onPickRule(rule) {
    if (S.tool !== 'edit') return false;
    if (!POSITION_KINDS.includes(rule.kind)) return false;
    pick({ line: rule.source_line, kind: rule.kind });
    return true;
  }

  // ---- Keyboard --------------------------------------------------------------------------------

  // One arrow key moves by 8 pixels of the present zoom, Shift by 80: in degrees of latitude
  // and longitude at the point's latitude, so that the step looks the same on the screen.
  function stepped(p, key, big) {
    const vw = view();
    const px = big ? 80 : 8;
    const [x, y] = D.latLonToScreen(vw, p.lat, p.lon);
    const dx = key === 'ArrowLeft' ? -px : key === 'ArrowRight' ? px : 0;
    const dy = key === 'ArrowUp' ? -px : key === 'ArrowDown' ? px : 0;
    const q = D.screenToLatLon(vw, x + dx, y + dy);
    // The screen gives the longitude of the world copy in view; the point keeps its own turn.
    return { lat: q.lat, lon: q.lon - 360 * Math.round((q.lon - p.lon) / 360) };
  }

  const ARROWS = ['ArrowLeft', 'ArrowRight', 'ArrowUp', 'ArrowDown'];

  function onKeyDown(ev) {
    const mod = ev.ctrlKey || ev.metaKey;
    if (mod && !ev.altKey && ev.key.toLowerCase() === 'z') { ev.preventDefault(); if (ev.shiftKey) redo(); else undo(); return true; }
    if (mod && !ev.altKey && ev.key.toLowerCase() === 'y') { ev.preventDefault(); redo(); return true; }
    if (mod || ev.altKey) return false;
    const handle = ev.target.closest ? ev.target.closest('[data-handle]') : null;
    if (handle && ARROWS.includes(ev.key)) {
      ev.preventDefault();
      const id = handle.getAttribute('data-handle');
      // Presses of the same handle in a row are one step of the history.
      const again = S.lastKeyMove && S.lastKeyMove.handle === id && S.undo.length && S.undo[S.undo.length - 1] === S.lastKeyMove.step;
      startDrag(id, 'keyboard');
      if (!S.drag) return true;
      if (again) S.drag.base = S.lastKeyMove.step.before;
      const h = (S.pick.station ? [{ id: 'station', lat: S.drag.values.lat, lon: S.drag.values.lon }] : handlesOf(S.pick.kind, S.drag.values)).find((x) => x.id === id);
      if (h) moveDragTo(stepped(h, ev.key, ev.shiftKey), 0);
      const d = S.drag;
      S.drag = null;
      clearPreview();
      if (d.after !== undefined) {
        if (again) { S.lastKeyMove.step.after = d.after; S.lastKeyMove.step.moved.after = d.values; S.redo = []; }
        else {
          commit(d.doc, d.base, d.after, d.line, { station: !!S.pick.station, line: d.line, before: d.start, after: d.values });
          S.lastKeyMove = { handle: id, step: S.undo[S.undo.length - 1] };
        }
        S.pending = { station: !!S.pick.station, doc: d.doc, text: d.after, line: d.line, values: d.values };
      }
      drawHandles();
      return true;
    }
    if (ev.key === 'Escape' && (S.tool || S.pick)) { ev.preventDefault(); setTool(null); return true; }
    if (!POSITION_KINDS.includes(S.tool) || !S.cursor) return false;
    if (ev.target.closest && ev.target.closest('[data-tool]')) return false;
    if (ARROWS.includes(ev.key)) {
      ev.preventDefault();
      const q = stepped(S.cursor, ev.key, ev.shiftKey);
      S.cursor.lat = q.lat; S.cursor.lon = q.lon;
      if (S.cursor.first) {
        const v = drawnValues(S.tool, S.cursor.first, S.cursor);
        if (v) { showPreview(S.tool, v); say(`${S.tool}: ${describe(S.tool, v)}`); }
      }
      drawHandles();
      return true;
    }
    if (ev.key === 'Enter' || ev.key === ' ') {
      ev.preventDefault();
      if (!S.cursor.first) {
        if (!drawable(S.tool)) return true;
        S.cursor.first = { lat: S.cursor.lat, lon: S.cursor.lon };
        say(`${S.tool}: first point set; move to the second with the arrow keys and press Enter.`);
        return true;
      }
      const v = drawnValues(S.tool, S.cursor.first, S.cursor);
      S.cursor.first = null;
      clearPreview();
      if (!v) return true;
      if (S.tool === 'circle' && !(v.radius > 0)) { say('A circle needs a radius: move away from its centre.'); return true; }
      writeRule(S.tool, v);
      return true;
    }
    return false;
  }

  // ---- Set-up ----------------------------------------------------------------------------------

  function setUp() {
    const svg = document.getElementById('map');
    if (!svg || S.svg || !svg.querySelector('[data-layer="toolbar"]')) return;
    S.svg = svg;
    S.layer = el('g', { 'data-layer': 'draw' });
    svg.insertBefore(S.layer, svg.querySelector('[data-layer="overlay"]'));
    // The status line sits under the map, outside the SVG, where screen readers hear it.
    S.status = document.createElement('p');
    S.status.id = 'map-draw-status';
    S.status.className = 'map-draw-status';
    S.status.setAttribute('role', 'status');
    S.status.setAttribute('aria-live', 'polite');
    svg.parentNode.insertBefore(S.status, svg.nextSibling);
    buildToolbar();
    refreshToolbar();
    OrvMap.onPointerDown = onPointerDown;
    OrvMap.onKeyDown = onKeyDown;
    OrvMap.onPickRule = onPickRule;
    OrvMap.onDrawn = () => { drawHandles(); drawReadout(); refreshToolbar(); };
    // In the editor, Ctrl+Z takes back a drawing or a drag while the text is still what it
    // left (typing since then is the text field's own to undo), and Ctrl+Shift+Z redoes it.
    const ta = document.getElementById('text');
    if (ta) {
      ta.addEventListener('keydown', (ev) => {
        if (!(ev.ctrlKey || ev.metaKey) || ev.altKey || ev.key.toLowerCase() !== 'z') return;
        const ed = editor();
        const doc = ed && ed.current ? ed.current() : null;
        const step = ev.shiftKey ? S.redo[S.redo.length - 1] : S.undo[S.undo.length - 1];
        if (!doc || !step || step.doc !== doc || doc.text !== (ev.shiftKey ? step.before : step.after)) return;
        ev.preventDefault();
        if (ev.shiftKey) redo(); else undo();
      });
    }
    svg.addEventListener('pointermove', onPointerMove);
    svg.addEventListener('pointerup', onPointerUp);
    svg.addEventListener('pointercancel', onPointerUp);
  }

  // For the tests and the benchmark.
  window.OrvDraw = { state: S, setTool, pick, undo, redo };

  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', setUp);
  else setUp();
})();
