// The map as an editor, the pure half: from a point on the screen to a latitude and
// longitude, from two points to a radius or a bearing, and from numbers to the words of a
// rule line in the angle notations the parser reads. It also finds the words of a rule line
// again, so that a dragged handle rewrites only the numbers and leaves the rest of the line
// (its words as abbreviated, its separators, its comment) as the operator wrote it.
// draw.js wires it to the map; node's test runner loads it through module.exports.
(function (root, factory) {
  'use strict';
  const geo = root && root.OrvGeo ? root.OrvGeo : typeof require === 'function' ? require('./geo.js') : null;
  const api = factory(geo);
  if (typeof module === 'object' && module.exports) module.exports = api;
  if (root) root.OrvDrawGeo = api;
})(typeof window !== 'undefined' ? window : null, function (Geo) {
  'use strict';

  // ---- Screen and sphere ------------------------------------------------------------------

  // The point under screen coordinates (sx, sy) of a view {cx, cy, k, w, h}, the inverse of
  // the map's toScreen and project. The longitude is left as the map's strip of world copies
  // gives it (181 is 179 west seen across the 180th meridian); normLon brings it home.
  function screenToLatLon(view, sx, sy) {
    const x = view.cx + (sx - view.w / 2) / view.k;
    const y = Math.min(Geo.WORLD, Math.max(0, view.cy + (sy - view.h / 2) / view.k));
    return Geo.unproject(x, y);
  }

  // Screen coordinates of a point, in the copy of the world nearest the view's centre.
  function latLonToScreen(view, lat, lon) {
    const p = Geo.project(lat, lon);
    const x = p.x + Math.round((view.cx - p.x) / Geo.WORLD) * Geo.WORLD;
    return [(x - view.cx) * view.k + view.w / 2, (p.y - view.cy) * view.k + view.h / 2];
  }

  // Miles per screen pixel at a latitude: the step an arrow key moves a handle by.
  function milesPerPixel(view, lat) {
    return 1 / (Geo.unitsPerMile(lat) * view.k);
  }

  const COMPASS_WORDS = ['N', 'NE', 'E', 'SE', 'S', 'SW', 'W', 'NW'];

  // The compass word nearest a bearing in degrees.
  function compassWord(bearingDeg) {
    const b = ((bearingDeg % 360) + 360) % 360;
    return COMPASS_WORDS[Math.round(b / 45) % 8];
  }

  // ---- Angle words --------------------------------------------------------------------------

  // The notations a drawing can write. Each holds a fixed resolution, which is what a value
  // is rounded to: decimal degrees to 0.00001 (about a metre), seconds to a tenth, minutes to
  // a thousandth. `step` is that resolution in degrees, for the tests and for the keyboard.
  const NOTATIONS = {
    deg: { label: 'decimal degrees (45.37583d, -10.7d)', step: 1e-5 },
    degdir: { label: 'decimal degrees and direction (45.37583dN, 10.7dW)', step: 1e-5 },
    dms: { label: 'degrees, minutes, seconds (45d22m33cN)', step: 0.1 / 3600 },
    colon: { label: 'colon (45:22:33, -10:42:00)', step: 0.1 / 3600 },
    dotted: { label: 'dotted (45.22.550, -10.42.000)', step: 0.001 / 60 },
  };

  const pad2 = (n) => (n < 10 ? `0${n}` : `${n}`);
  // Tenths as text without a trailing ".0".
  const tenths = (t) => (t % 10 ? `${Math.floor(t / 10)}.${t % 10}` : `${t / 10}`);

  // One angle as a word of the notation. `axis` is 'lat', 'lon' or 'angle' (a sector's
  // bearing, which takes no direction letter). The magnitude is rounded first and the sign
  // taken from the rounded value, so that a tiny negative never comes out as "-0".
  function formatAngle(value, notation, axis) {
    const v = Number(value);
    if (!Number.isFinite(v)) throw new RangeError('an angle must be a finite number');
    const pos = axis === 'lat' ? 'N' : 'E', neg = axis === 'lat' ? 'S' : 'W';
    const dir = (negative) => (axis === 'angle' ? '' : negative ? neg : pos);
    const a = Math.abs(v);
    switch (notation) {
      case 'deg':
      case 'degdir': {
        const u = Math.round(a * 1e5);
        const negative = v < 0 && u > 0;
        const text = `${(u / 1e5).toFixed(5).replace(/0+$/, '').replace(/\.$/, '')}d`;
        if (notation === 'deg') return `${negative ? '-' : ''}${text}`;
        return `${text}${dir(negative)}`;
      }
      case 'dms': {
        const t = Math.round(a * 36000);
        const negative = v < 0 && t > 0;
        const d = Math.floor(t / 36000), m = Math.floor((t % 36000) / 600), s = t % 600;
        const body = `${d}d${m}m${tenths(s)}c`;
        return axis === 'angle' ? `${negative ? '-' : ''}${body}` : `${body}${dir(negative)}`;
      }
      case 'colon': {
        const t = Math.round(a * 36000);
        const negative = v < 0 && t > 0;
        const d = Math.floor(t / 36000), m = Math.floor((t % 36000) / 600), s = t % 600;
        const sec = s % 10 ? `${pad2(Math.floor(s / 10))}.${s % 10}` : pad2(s / 10);
        return `${negative ? '-' : ''}${d}:${pad2(m)}:${sec}`;
      }
      case 'dotted': {
        const t = Math.round(a * 60000);
        const negative = v < 0 && t > 0;
        const d = Math.floor(t / 60000), mm = t % 60000;
        // The digits behind the second period are the minutes' fraction: 22.550 minutes is
        // "22.550", 5.5 minutes "05.500".
        return `${negative ? '-' : ''}${d}.${pad2(Math.floor(mm / 1000))}.${String(mm % 1000).padStart(3, '0')}`;
      }
      default:
        throw new RangeError(`unknown notation ${notation}`);
    }
  }

  // The notation of one angle word as written, or null when it is none of ours.
  function notationOf(word) {
    const w = String(word).trim();
    if (!w) return null;
    if (w.includes(':')) return 'colon';
    if (/[a-z]/i.test(w)) {
      if (/[mc]/i.test(w)) return 'dms';
      if (/d/i.test(w)) return /[nsew]/i.test(w) ? 'degdir' : 'deg';
      return null;
    }
    return (w.match(/\./g) || []).length === 2 ? 'dotted' : null;
  }

  // Miles as a range word: hundredths below 10 miles, tenths above; the parser reads them
  // like atof.
  function formatMiles(mi) {
    const v = Math.max(0, Number(mi) || 0);
    const t = v < 10 ? v.toFixed(2) : v.toFixed(1);
    return t.replace(/\.?0+$/, '') || '0';
  }

  // ---- Rule lines ---------------------------------------------------------------------------

  const COMMENT = '#/;';
  const SEP = {
    word: ' \t,',
    coord: '\t,',
    lastCoord: '#/;\t,',
    number: ' \t,',
    range: '#/; \t,',
  };
  // The words each kind reads after its command word, with the separators that cut them.
  const ARGS = {
    circle: [['radius', SEP.number], ['lat', SEP.coord], ['lon', SEP.lastCoord]],
    compass: [['direction', SEP.number], ['lat', SEP.coord], ['lon', SEP.lastCoord]],
    rectangle: [['lat1', SEP.coord], ['lon1', SEP.coord], ['lat2', SEP.coord], ['lon2', SEP.lastCoord]],
    sector: [['angle1', SEP.coord], ['angle2', SEP.coord], ['inner', SEP.range], ['outer', SEP.range]],
  };
  const AXIS = { lat: 'lat', lat1: 'lat', lat2: 'lat', lon: 'lon', lon1: 'lon', lon2: 'lon', angle1: 'angle', angle2: 'angle' };

  // Cuts the words of a line the way the parser does: separators before a word are skipped,
  // the word runs to the next separator of its set. Returns [{start, end}] for the action
  // word, the command word and as many arguments as `sets` names (fewer when the line ends).
  function cutWords(line, sets) {
    const out = [];
    let i = 0;
    for (const set of sets) {
      while (i < line.length && set.includes(line[i])) i++;
      if (i >= line.length) break;
      const start = i;
      while (i < line.length && !set.includes(line[i])) i++;
      out.push({ start, end: i });
      if (i < line.length) i++;
    }
    return out;
  }

  // The words of a position rule line: {action, command, args: {name: {start, end, text}}},
  // or null when the line is not one (a comment, a call rule, too few words). An argument
  // that begins in the comment does not count, as for the parser.
  function ruleWords(line, kind) {
    const wanted = ARGS[kind];
    if (!wanted) return null;
    const words = cutWords(line, [SEP.word, SEP.word].concat(wanted.map((s) => s[1])));
    if (words.length < 2 || COMMENT.includes(line[words[0].start])) return null;
    let comment = -1;
    for (let i = 0; i < line.length; i++) if (COMMENT.includes(line[i])) { comment = i; break; }
    const args = {};
    wanted.forEach(([name], i) => {
      const w = words[i + 2];
      if (w && (comment < 0 || w.start < comment)) args[name] = { start: w.start, end: w.end, text: line.slice(w.start, w.end) };
    });
    return { action: line.slice(words[0].start, words[0].end), command: line.slice(words[1].start, words[1].end), args };
  }

  // The words of new values, in the notation given: {name: text}.
  function valueWords(kind, values, notation) {
    const out = {};
    for (const [name] of ARGS[kind] || []) {
      const v = values[name];
      if (v === undefined || v === null) continue;
      if (name === 'radius' || name === 'inner' || name === 'outer') out[name] = formatMiles(v);
      else if (name === 'direction') out[name] = typeof v === 'number' ? COMPASS_WORDS[(Math.round(v) - 1 + 8) % 8] : String(v).toUpperCase();
      else out[name] = formatAngle(v, notation, AXIS[name]);
    }
    return out;
  }

  // A new rule line. A sector without an outer range (or with 0) leaves it out.
  function ruleLine(action, kind, values, notation) {
    const w = valueWords(kind, values, notation);
    const names = ARGS[kind].map((s) => s[0]).filter((n) => w[n] !== undefined && !(n === 'outer' && !(values.outer > 0)));
    return `${action} ${kind} ${names.map((n) => w[n]).join(', ')}`;
  }

  // The line with the values of its arguments replaced and everything else kept: the action
  // and command words as written, the separators, the comment. Only the trimmed text of a
  // word is replaced, so its spaces stay, except the trailing spaces of a word now written
  // in a letter notation, which the parser would refuse behind the last letter. A sector's
  // outer range is added behind the inner one, or removed with its separator, as the values
  // say. Returns null when the line does not hold the rule's words.
  function rewriteLine(line, kind, values, notation) {
    const words = ruleWords(line, kind);
    if (!words) return null;
    const w = valueWords(kind, values, notation);
    const edits = [];
    for (const [name] of ARGS[kind]) {
      const at = words.args[name];
      if (name === 'outer') {
        const want = values.outer > 0;
        if (at && !want) {
          // Back to the end of the inner range: the separators between the two go with it.
          const inner = words.args.inner;
          edits.push({ start: inner ? inner.end : at.start, end: at.end, text: '' });
        } else if (at && want) {
          edits.push({ start: at.start, end: at.end, text: w.outer });
        } else if (!at && want && words.args.inner) {
          edits.push({ start: words.args.inner.end, end: words.args.inner.end, text: `, ${w.outer}` });
        }
        continue;
      }
      if (!at) return null;
      if (w[name] === undefined) continue;
      const lead = at.text.length - at.text.replace(/^[ ]+/, '').length;
      const trimmed = at.text.trim();
      let end = at.start + lead + trimmed.length;
      if (AXIS[name] && /[a-z]/i.test(w[name])) end = at.end;
      edits.push({ start: at.start + lead, end, text: w[name] });
    }
    edits.sort((a, b) => b.start - a.start);
    let out = line;
    for (const e of edits) out = out.slice(0, e.start) + e.text + out.slice(e.end);
    return out;
  }

  // The notation most of the file's coordinate and angle words use (the first seen wins a
  // tie), or null for a file that has none yet.
  function fileNotation(text) {
    const count = new Map();
    let order = 0;
    for (const line of String(text).split('\n')) {
      const first = cutWords(line, [SEP.word, SEP.word]);
      if (first.length < 2 || COMMENT.includes(line[first[0].start])) continue;
      const cmd = line.slice(first[1].start, first[1].end).toLowerCase();
      const kind = Object.keys(ARGS).find((k) => cmd.length > 1 && k.startsWith(cmd)) || (cmd === 'r' ? 'rectangle' : null);
      const words = kind ? ruleWords(line, kind) : null;
      if (!words) continue;
      for (const [name, at] of Object.entries(words.args)) {
        if (!AXIS[name]) continue;
        const n = notationOf(at.text);
        if (!n) continue;
        const c = count.get(n) || { n: 0, first: order++ };
        c.n++;
        count.set(n, c);
      }
    }
    let best = null;
    for (const [n, c] of count) if (!best || c.n > best[1].n || (c.n === best[1].n && c.first < best[1].first)) best = [n, c];
    return best ? best[0] : null;
  }

  // The notation of a rule line's first coordinate or angle word: a rewritten line keeps it.
  function lineNotation(line, kind) {
    const words = ruleWords(line, kind);
    if (!words) return null;
    for (const [name, at] of Object.entries(words.args)) {
      const n = AXIS[name] ? notationOf(at.text) : null;
      if (n) return n;
    }
    return null;
  }

  // The Configuration's keywords, which a word matches by being the start of exactly one.
  const CONFIG_KEYWORDS = ['call', 'ssid', 'position', 'base', 'lat', 'lon', 'altitude', 'log', 'dropmangld', 'haltonerr', 'fixvalid', 'host', 'tnc', 'dstar', 'nsr', 'dupewin', 'ratelimcall', 'digipath', 'beacon', 'icon', 'bcomment'];

  // The words of a Configuration that set the station's latitude and longitude last (the
  // parser keeps the last): {lines, lat, lon}, each word {line (0-based), start, end} or null.
  // `position` and `base` give both, `lat` and `lon` one; the words are cut as the parser
  // cuts them.
  function positionWords(text) {
    const lines = String(text).split('\n');
    let lat = null, lon = null;
    lines.forEach((line, i) => {
      const w = cutWords(line, [' \t,']);
      if (!w.length || COMMENT.includes(line[w[0].start])) return;
      const word = line.slice(w[0].start, w[0].end).toLowerCase();
      const hits = CONFIG_KEYWORDS.filter((k) => k.startsWith(word));
      if (hits.length !== 1) return;
      const k = hits[0];
      if (k === 'position' || k === 'base') {
        const a = cutWords(line, [' \t,', ' \t,', '#/; \t,']);
        if (a[1] && !COMMENT.includes(line[a[1].start])) lat = { line: i, start: a[1].start, end: a[1].end };
        if (a[2] && !COMMENT.includes(line[a[2].start])) lon = { line: i, start: a[2].start, end: a[2].end };
      } else if (k === 'lat' || k === 'lon') {
        const a = cutWords(line, [' \t,', ' \t,']);
        if (a[1]) { const at = { line: i, start: a[1].start, end: a[1].end }; if (k === 'lat') lat = at; else lon = at; }
      }
    });
    return { lines, lat, lon };
  }

  // The Configuration with the station moved: the words that set it last rewritten in place,
  // in `notation`, or when that is null in the notation the latitude word already has (else
  // `fallback`); a file that sets no position gets a `position` line at its end. Returns
  // {text, line (1-based, the latitude's), words}.
  function rewriteStation(text, lat, lon, notation, fallback) {
    const { lines, lat: at1, lon: at2 } = positionWords(text);
    const n = notation || (at1 && notationOf(lines[at1.line].slice(at1.start, at1.end))) || fallback || 'deg';
    const latWord = formatAngle(Math.max(-90, Math.min(90, lat)), n, 'lat');
    const lonWord = formatAngle(Geo.normLon(lon), n, 'lon');
    const words = `${latWord}, ${lonWord}`;
    if (!at1 || !at2) {
      // Before the empty piece a final line end leaves, so that the file still ends with one.
      const at = lines.length && lines[lines.length - 1] === '' ? lines.length - 1 : lines.length;
      lines.splice(at, 0, `position ${words}`);
      return { text: lines.join('\n'), line: at + 1, words };
    }
    // The later word first, so that the earlier span stays where it was.
    const edits = [[at1, latWord], [at2, lonWord]].sort((a, b) => (b[0].line - a[0].line) || (b[0].start - a[0].start));
    for (const [at, word] of edits) lines[at.line] = lines[at.line].slice(0, at.start) + word + lines[at.line].slice(at.end);
    return { text: lines.join('\n'), line: at1.line + 1, words };
  }

  // Lines that count against the parser's limit of 50: every line with an action word and a
  // command word, rules and implicit settings alike. (The parser stops at a faulty line, so
  // in a faulty file this counts what it would count once the line is mended.)
  const MAX_RULES = 50;
  function countedLines(text) {
    let n = 0;
    for (const line of String(text).split('\n')) {
      const w = cutWords(line, [SEP.word, SEP.word]);
      if (w.length === 2 && !COMMENT.includes(line[w[0].start]) && !COMMENT.includes(line[w[1].start])) n++;
    }
    return n;
  }

  // What a drawn or dragged shape becomes in a line, made to fit the parser's ranges: a
  // latitude within the map (its edge, 85.05 degrees, is where the pointer can reach), a
  // longitude brought back into -180..180. A rectangle dragged across the 180th meridian is
  // written with its corners as the map reads them (the lesser and the greater longitude):
  // the box between them, the long way round; `notes` says so.
  function fitValues(kind, values) {
    const v = Object.assign({}, values);
    const notes = [];
    const lat = (x) => Math.max(-90, Math.min(90, x));
    for (const k of ['lat', 'lat1', 'lat2']) if (k in v) v[k] = lat(v[k]);
    for (const k of ['lon', 'lon1', 'lon2']) if (k in v) v[k] = Geo.normLon(v[k]);
    if (kind === 'rectangle' && 'lon1' in values && 'lon2' in values) {
      const span = Math.abs(values.lon2 - values.lon1);
      if (span < 360 && Math.abs(v.lon2 - v.lon1) > 180 && span <= 180) {
        notes.push('the box crosses the 180th meridian, which a rectangle cannot: it is written with its corners as given, and the map draws it between them the long way round');
      }
    }
    if (kind === 'circle' && Number.isFinite(v.radius) && Number.isFinite(v.lat)) {
      const toPole = (90 - Math.abs(v.lat)) * (Math.PI / 180) * Geo.EARTH_RADIUS_MI;
      if (v.radius > toPole) notes.push('the circle reaches over a pole: it is written as drawn, and the map closes it along its edge');
    }
    // A bearing outside 0..360 comes back into it; 360 itself is a bearing the parser takes.
    for (const k of ['angle1', 'angle2']) if (k in v && (v[k] < 0 || v[k] > 360)) v[k] = ((v[k] % 360) + 360) % 360;
    return { values: v, notes };
  }

  return {
    NOTATIONS, COMPASS_WORDS, MAX_RULES, ARGS,
    screenToLatLon, latLonToScreen, milesPerPixel, compassWord,
    formatAngle, notationOf, formatMiles,
    cutWords, ruleWords, valueWords, ruleLine, rewriteLine, fileNotation, lineNotation, countedLines, fitValues,
    positionWords, rewriteStation,
  };
});
