// Times the map's redraw in headless Chromium with real clocks (the screenshot mode of
// shoot.sh runs on virtual time, where every timing reads 0):
//   node tests/web/map-harness/bench.mjs
// playwright-core comes from the browser tests' node_modules (tests/web) or NODE_PATH.
import { createRequire } from 'node:module';
import { fileURLToPath } from 'node:url';
import path from 'node:path';

const here = path.dirname(fileURLToPath(import.meta.url));
const require = createRequire(path.join(here, '..', 'package.json'));
const { chromium } = require('playwright-core');

const browser = await chromium.launch({ executablePath: process.env.CHROMIUM || '/usr/bin/chromium', args: ['--allow-file-access-from-files', '--no-sandbox'] });
try {
  const page = await browser.newPage({ viewport: { width: 1140, height: 760 } });
  await page.goto(`file://${here}/index.html?fx=fifty&bench=1`);
  await page.waitForFunction(() => /bench saveSvg/.test(document.getElementById('result').textContent), null, { timeout: 60000 });
  const text = await page.textContent('#result');
  process.stdout.write(text.split('\n').filter((l) => l.startsWith('bench')).join('\n') + '\n');
} finally {
  await browser.close();
}
