// Dragging a handle in a 50-rule file (run by tools/bench/draw.sh): the workbench in
// Chromium with the example Configuration and 50 position rules, the map zoomed in on one
// circle, its radius handle pressed with the mouse and then moved by pointer events sent in
// the page, each timed from its dispatch to the end of style and layout (a bounding box
// read). Figures are printed, never judged.
'use strict';

const path = require('node:path');
const h = require(path.join(__dirname, '..', '..', 'tests', 'web', 'harness.js'));

const runs = Number(process.env.RUNS || 300);

function rules() {
  const lines = [];
  for (let i = 0; i < 50; i++) {
    const lat = (45 + (i % 7) * 0.1).toFixed(2), lon = (-103.5 + (i % 11) * 0.1).toFixed(2);
    const kind = ['circle', 'rectangle', 'compass', 'sector'][i % 4];
    const action = i % 3 ? 'pass' : 'drop';
    lines.push(kind === 'circle' ? `${action} circle ${3 + (i % 9)}, ${lat}d, ${lon}d,# circle ${i}`
      : kind === 'rectangle' ? `${action} rectangle ${lat}d, ${lon}d, ${(lat - 0.2).toFixed(2)}d, ${(Number(lon) + 0.3).toFixed(2)}d`
        : kind === 'compass' ? `${action} compass ${['N', 'NE', 'E', 'SE', 'S', 'SW', 'W', 'NW'][i % 8]}, ${lat}d, ${lon}d`
          : `${action} sector ${(i * 7) % 360}d, ${(i * 7 + 40) % 360}d, 0, ${2 + (i % 5)}`);
  }
  return `${lines.join('\n')}\n`;
}

(async () => {
  const w = await h.world({ files: { 'site.cfg': h.example('site.cfg'), 'fifty.rul': rules() } });
  try {
    const { page } = w;
    for (const name of ['site.cfg', 'fifty.rul']) {
      await page.click('#tab-files');
      await page.click(`#files-body button[aria-label^="Open ${name},"]`);
      await h.waitState(page, () => document.getElementById('check-summary').classList.contains('ok'));
    }
    await page.click('#tab-map');
    await h.waitState(page, () => document.querySelectorAll('#map [data-rule]').length === 50);
    // The first rule, a circle of 3 miles at 45N 103.5W, dragged to the middle and zoomed in.
    const b = await page.$eval('#map', (e) => { const r = e.getBoundingClientRect(); return { x: r.x, y: r.y, w: r.width, h: r.height }; });
    const at = await page.evaluate(() => { const [x, y] = window.OrvDrawGeo.latLonToScreen(window.OrvMap.view(), 45, -103.5); return [x, y]; });
    await page.mouse.move(b.x + at[0] + 3, b.y + at[1] + 3);
    await page.mouse.down();
    await page.mouse.move(b.x + b.w / 2, b.y + b.h / 2, { steps: 5 });
    await page.mouse.up();
    await page.focus('#map');
    for (let i = 0; i < 6; i++) await page.keyboard.press('+');
    await page.evaluate(() => window.OrvMap.redraw());
    await page.evaluate(() => {
      const r = window.OrvMap.data().rules.find((x) => x.source_line === 1);
      window.OrvDraw.setTool('edit');
      window.OrvDraw.pick({ line: r.source_line, kind: r.kind });
    });
    const rim = await page.$eval('#map [data-handle="rim"] circle', (c) => { const r = c.getBoundingClientRect(); return [r.x + r.width / 2, r.y + r.height / 2]; });
    await page.mouse.move(rim[0], rim[1]);
    await page.mouse.down();
    const times = await page.evaluate(([x0, y0, n]) => {
      const svg = document.getElementById('map');
      const out = [];
      for (let i = 0; i < n; i++) {
        const t0 = performance.now();
        svg.dispatchEvent(new PointerEvent('pointermove', { pointerId: 1, pointerType: 'mouse', isPrimary: true, bubbles: true, clientX: x0 + 40 * Math.sin(i / 10), clientY: y0 + 20 * Math.cos(i / 13) }));
        svg.querySelector('[data-layer="draw"]').getBoundingClientRect();
        document.getElementById('text').getBoundingClientRect();
        out.push(performance.now() - t0);
      }
      return out;
    }, [rim[0], rim[1], runs]);
    await page.mouse.up();
    const line = await page.evaluate(() => window.OrvEditor.doc('rules').text.split('\n')[0]);
    const s = [...times].sort((a, c) => a - c);
    const q = (p) => s[Math.min(s.length - 1, Math.floor(p * s.length))].toFixed(2);
    console.log(`drag a circle's radius handle in a 50-rule file, ${runs} moves: median ${q(0.5)} ms, 95th percentile ${q(0.95)} ms, max ${s[s.length - 1].toFixed(2)} ms (one frame: 16 ms)`);
    console.log(`the line after the drag: ${line}`);
  } finally {
    await w.close();
  }
})().catch((e) => { console.error(e); process.exit(1); });
