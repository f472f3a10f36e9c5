// Loads a fixture into the map: ?fx=example|near|odd|fifty, &bench=1 times the redraw of
// the 50-rule file, &zoom=F zooms after the fit, &hl=N highlights a rule, &save=1 shows the
// saved SVG's size, &only=N,M keeps those rules, &w=PX sets the map's width. Results go to #result, where chromium --dump-dom finds them.
(function () {
  'use strict';
  const q = new URLSearchParams(location.search);
  const out = document.getElementById('result');
  const lines = [];
  const log = (s) => { lines.push(s); out.textContent = lines.join('\n'); };
  window.onerror = (m) => log(`ERROR ${m}`);
  const fx = window.MAP_FIXTURES[q.get('fx') || 'example'];
  const svg = document.getElementById('map');
  window.selected = [];
  OrvMap.onSelectRule = (line, n) => { window.selected.push([line, n]); log(`selected line ${line} rule ${n}`); };

  function run() {
    if (q.get('only')) { const keep = q.get('only').split(',').map(Number); fx.rules = fx.rules.filter((r) => keep.includes(r.number)); }
    if (q.get('w')) svg.style.width = `${q.get('w')}px`;
    OrvMap.update(fx);
    if (q.get('zoom')) OrvMap.zoomBy(Number(q.get('zoom')));
    if (q.get('hl')) OrvMap.highlight(Number(q.get('hl')));
    const shapes = [...svg.querySelectorAll('[data-rule]')].map((g) => `${g.getAttribute('data-rule')}:${g.getAttribute('data-kind')}:${g.getAttribute('data-action')}`);
    log(`shapes ${shapes.join(' ')}`);
    log(`station ${svg.querySelectorAll('[data-kind="station"]').length}`);
    if (q.get('save')) {
      const text = OrvMap.saveSvg();
      const doc = new DOMParser().parseFromString(text, 'image/svg+xml');
      log(`saved ${text.length} bytes, parse error ${!!doc.querySelector('parsererror')}, shapes ${doc.querySelectorAll('[data-rule]').length}`);
    }
    if (q.get('bench')) bench();
  }

  function stats(list) {
    const s = list.slice().sort((a, b) => a - b);
    return `median ${s[Math.floor(s.length / 2)].toFixed(2)} ms, p95 ${s[Math.floor(s.length * 0.95)].toFixed(2)} ms, max ${s[s.length - 1].toFixed(2)} ms`;
  }

  // One redraw as a keystroke makes it: update() with the whole rule list (rebuilt from
  // scratch each time, as the page's live check does), then style and layout forced by
  // reading a bounding box. Paint is not in the figure.
  function bench() {
    const data = window.MAP_FIXTURES.fifty;
    const once = (moveBy) => {
      const copy = JSON.parse(JSON.stringify(data));
      copy.rules[0].values.lat += moveBy;
      const t0 = performance.now();
      OrvMap.update(copy);
      svg.getBBox();
      svg.querySelector('[data-rule]').getBoundingClientRect();
      return performance.now() - t0;
    };
    OrvMap.fit();
    for (let i = 0; i < 10; i++) once(i * 1e-4);
    const follow = [];
    for (let i = 0; i < 200; i++) follow.push(once((i % 7) * 1e-3));
    OrvMap.zoomBy(1.01); // the operator has moved the view: updates keep it
    const fixed = [];
    for (let i = 0; i < 200; i++) fixed.push(once((i % 7) * 1e-3));
    log(`bench 50 rules, view following the rules: ${stats(follow)}`);
    log(`bench 50 rules, view kept (rules only): ${stats(fixed)}`);
    const pan = [];
    for (let i = 0; i < 100; i++) { const t0 = performance.now(); OrvMap.zoomBy(i % 2 ? 1.05 : 1 / 1.05); OrvMap.redraw(); svg.getBBox(); pan.push(performance.now() - t0); }
    log(`bench zoom step with 50 rules and land: ${stats(pan)}`);
    const t0 = performance.now();
    OrvMap.saveSvg();
    log(`bench saveSvg: ${(performance.now() - t0).toFixed(2)} ms`);
  }

  fetch('../../../src/web/page/land.json').then((r) => r.json()).then((land) => {
    OrvMap.init(svg, { land });
    run();
  }).catch((e) => { log(`land not loaded (${e}); drawing without it`); OrvMap.init(svg, { land: {} }); run(); });
})();
