// The editor's cost per key (run by tools/bench/editor.sh): a Configuration file of SIZES
// bytes (default 180 KB and 1 MiB) open in the workbench in headless Chromium, typed into at
// its top, its middle and its end, with Enter and Backspace among the letters. A key's cost is
// from its keydown to the end of the page's work for it: the textarea's own edit, our input
// handler (line starts, marks, the lines in sight) and the style and layout they cause, forced
// by reading the layout after the last input listener. Paint is not in the figure. Printed,
// never judged; one frame is 16 ms.
'use strict';

const path = require('node:path');
const h = require(path.join(__dirname, '..', '..', 'tests', 'web', 'harness.js'));

const sizes = (process.env.SIZES || '184320,1048576').split(',').map(Number);
const keysPerPlace = Number(process.env.KEYS || 60);

// Lines as a Configuration file holds them: comments, with a few settings among them.
function configText(bytes) {
  const lines = ['call ab1cd', 'ssid 9', 'lat 45:22:33', 'lon -103:30:00'];
  let size = lines.join('\n').length + 1;
  for (let i = 0; size < bytes; i++) {
    const line = i % 50 === 0 ? 'beacon 600' : `; note ${String(i).padStart(6, '0')}: the station's settings, kept for the record`;
    lines.push(line);
    size += line.length + 1;
  }
  let text = lines.join('\n') + '\n';
  if (text.length > bytes) text = text.slice(0, bytes - 1) + '\n';
  return text;
}

function stats(xs) {
  const s = [...xs].sort((a, b) => a - b);
  const at = (q) => s[Math.min(s.length - 1, Math.floor(q * s.length))];
  return { n: s.length, median: at(0.5), p95: at(0.95), max: s[s.length - 1] };
}

async function main() {
  const files = {};
  for (const n of sizes) files[`bench-${n}.cfg`] = configText(n);
  const w = await h.world({ files });
  try {
    const { page } = w;
    await page.click('#tab-files');
    await page.evaluate(() => {
      const ta = document.getElementById('text');
      window.benchTimes = [];
      let t0 = 0;
      ta.addEventListener('keydown', () => { t0 = performance.now(); }, { capture: true });
      // Listeners on the document run after the editor's own, on the textarea.
      document.addEventListener('input', () => {
        void ta.scrollHeight; void document.getElementById('gutter').offsetHeight; void document.getElementById('backdrop').offsetWidth;
        if (t0) window.benchTimes.push(performance.now() - t0);
        t0 = 0;
      });
    });
    for (const n of sizes) {
      const name = `bench-${n}.cfg`;
      await page.click(`#files-body button[aria-label^="Open ${name},"]`);
      await h.waitState(page, () => !document.getElementById('check-summary').textContent.startsWith('Checking'), undefined, 60000);
      const all = [];
      for (const where of ['top', 'middle', 'end']) {
        await page.evaluate((wh) => {
          const ta = document.getElementById('text');
          const at = wh === 'top' ? 40 : wh === 'middle' ? ta.value.indexOf('\n', ta.value.length >> 1) : ta.value.length;
          ta.focus();
          ta.setSelectionRange(at, at);
          ta.dispatchEvent(new KeyboardEvent('keyup'));
          window.benchTimes = [];
        }, where);
        for (let k = 0; k < keysPerPlace; k++) {
          const key = k % 15 === 14 ? 'Enter' : k % 10 === 9 ? 'Backspace' : 'abcdefghij'[k % 10];
          await page.keyboard.press(key);
          await page.waitForTimeout(20);
        }
        const times = await page.evaluate(() => window.benchTimes);
        all.push(...times);
        const st = stats(times);
        console.log(`${name} (${(n / 1024).toFixed(0)} KiB), typing at the ${where}: median ${st.median.toFixed(2)} ms, p95 ${st.p95.toFixed(2)} ms, max ${st.max.toFixed(2)} ms (${st.n} keys)`);
      }
      const st = stats(all);
      console.log(`${name}: all keys: median ${st.median.toFixed(2)} ms, p95 ${st.p95.toFixed(2)} ms, max ${st.max.toFixed(2)} ms (${st.n} keys)`);
    }
  } finally {
    await w.close();
  }
}

main().catch((e) => { console.error(e); process.exit(1); });
