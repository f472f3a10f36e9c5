// What an operator notices about the page itself: where a reload lands, edits that are not
// lost, an editor that keeps up with a large file, notices that go when their time is over,
// and a page that says when the server is gone.
'use strict';

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const h = require('./harness');

// A Configuration file of about a megabyte: comments, a faulty line at `bad`.
function bigConfig(lines, bad) {
  const out = ['call ab1cd', 'ssid 9'];
  for (let i = out.length + 1; i <= lines; i++) out.push(i === bad ? 'lat' : `; note ${String(i).padStart(6, '0')}: the station's settings, kept for the record`);
  return `${out.join('\n')}\n`;
}
const BIG_LINES = 15000;
const BIG_BAD = 14000;

let w;
before(async () => {
  w = await h.world({
    files: {
      'site.cfg': h.example('site.cfg'),
      'site.rul': h.example('site.rul'),
      'big.cfg': bigConfig(BIG_LINES, BIG_BAD),
      'huge.cfg': `${'; far too large\n'.repeat(70000)}`,
    },
  });
});
after(async () => { if (w) await w.close(); });

const shownView = (page) => page.evaluate(() => [...document.querySelectorAll('section.view')].filter((v) => !v.hidden).map((v) => v.id.replace('view-', '')).join());
const openTab = (page) => page.evaluate(() => (document.querySelector('#doc-tabs [aria-selected="true"]') || {}).textContent || '');
const summary = (page) => page.evaluate(() => document.getElementById('check-summary').className);

async function open(page, name) {
  await page.click('#tab-files');
  await page.click(`#files-body button[aria-label^="Open ${name},"]`);
  await h.waitState(page, (n) => (document.querySelector('#doc-tabs [aria-selected="true"]') || {}).textContent === n, name);
}

test('a reload lands on the view the address names, before the files it names', async () => {
  const cases = [
    // address after the server's root, view shown
    ['?config=site.cfg#device', 'device'],
    ['?config=site.cfg&rules=site.rul#map', 'map'],
    ['?rules=site.rul#console', 'console'],
    ['?rules=site.rul', 'files'],
    ['#trace', 'trace'],
    ['', 'ports'],
  ];
  const page = await w.browser.context.newPage();
  try {
    const got = [];
    for (const [address, view] of cases) {
      await page.goto(`${w.server.base}${address}`);
      await page.waitForSelector('#st-conn');
      // The files are opened (and loaded) first; the view must stay put through that.
      if (address.includes('config=') || address.includes('rules=')) {
        await h.waitState(page, () => document.querySelectorAll('#doc-tabs [role="tab"]').length > 0);
      }
      await page.waitForTimeout(300);
      got.push([address, await shownView(page)]);
      assert.equal(new URL(page.url()).hash, `#${view}`);
    }
    assert.deepEqual(got, cases);
  } finally {
    await page.close();
  }
});

test('typing in a file of a megabyte: the marks follow the lines at once, and what is saved is what was typed', async () => {
  const { page } = w;
  await open(page, 'big.cfg');
  await h.waitState(page, () => document.getElementById('check-summary').classList.contains('bad'), undefined, 60000);
  // The parser's message leads to its line, deep in the file, marked in the gutter.
  await page.click('#check-messages .msglist button');
  await h.waitState(page, (n) => [...document.querySelectorAll('#gutter .g-err')].some((g) => g.textContent === String(n)), BIG_BAD);
  assert.equal(await page.textContent('#backdrop .l-err .msg').then((t) => t.length > 0), true);

  // Two lines added near the top move the mark down by two before any check answers.
  await page.focus('#text');
  await page.keyboard.press('Control+Home');
  await page.keyboard.press('End');
  await page.keyboard.press('Enter');
  await page.keyboard.type('; one');
  await page.keyboard.press('Enter');
  await page.keyboard.type('; two');
  const marks = await page.evaluate(() => {
    const ta = document.getElementById('text');
    // Scrolled to the mark, the gutter shows it on its new line.
    ta.parentNode.scrollTop = 14001 * 20 - 100;
    ta.parentNode.dispatchEvent(new Event('scroll'));
    return new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => r([...document.querySelectorAll('#gutter .g-err')].map((g) => g.textContent)))));
  });
  assert.deepEqual(marks, [String(BIG_BAD + 2)]);

  // Far down the file (another window of the textarea), the faulty line is mended by typing,
  // once the check has seen the new lines.
  await h.waitState(page, (n) => document.getElementById('check-messages').textContent.includes(`line ${n}`), BIG_BAD + 2);
  await page.click('#check-messages .msglist button');
  await h.waitState(page, (n) => document.querySelector('#gutter .g-err') && document.querySelector('#gutter .g-err').textContent === String(n), BIG_BAD + 2);
  await page.keyboard.press('End');
  await page.keyboard.type(' 45:00:00');
  await h.waitState(page, () => document.getElementById('check-summary').classList.contains('ok'), undefined, 60000);
  // Ctrl+End is the end of the file, not of the lines in the textarea.
  await page.keyboard.press('Control+End');
  await page.keyboard.type('; the end');
  // Scrolled far from the cursor (the window of the textarea moves with the view), a key
  // still goes where the cursor is.
  await page.evaluate(() => {
    const box = document.getElementById('text').parentNode;
    box.scrollTop = 0;
    return new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
  });
  await page.keyboard.type('!');
  await page.keyboard.press('Control+s');
  await h.waitState(page, () => document.getElementById('save-btn').disabled);
  const lines = bigConfig(BIG_LINES, BIG_BAD).split('\n');
  lines[0] += '\n; one\n; two';
  lines[BIG_BAD - 1] = 'lat 45:00:00';
  lines[lines.length - 1] = '; the end!';
  assert.equal(fs.readFileSync(path.join(w.dir, 'big.cfg'), 'utf8'), lines.join('\n'));
});

test('a file too large for the editor is refused in the editor\'s place, and no other file takes the keys', async () => {
  const { page } = w;
  await open(page, 'site.cfg');
  const before = fs.readFileSync(path.join(w.dir, 'site.cfg'), 'utf8');
  await page.focus('#text');
  await page.click('#files-body button[aria-label^="Open huge.cfg,"]');
  await page.waitForSelector('#notice:not([hidden])');
  assert.match(await page.textContent('#doc-info'), /^huge\.cfg is too large to edit here \(1\.1 MB\): the editor takes files up to 1 MiB\.$/);
  assert.equal(await openTab(page), '');
  assert.equal(await page.$eval('#text', (t) => t.disabled), true);
  await page.keyboard.type('typed after the refusal');
  await page.click('#doc-tabs button:has-text("site.cfg")');
  assert.equal(await page.$eval('#text', (t) => t.value), before);
  assert.equal(await page.$eval('#save-btn', (b) => b.disabled), true, 'site.cfg took keys');
});

test('each notice gives way to the next outcome of its kind, and none follows the operator to another view', async () => {
  const { page } = w;
  await page.click('#tab-files');
  const notice = () => page.evaluate(() => { const n = document.getElementById('notice'); return n.hidden ? '' : n.textContent; });
  const steps = [
    // what is done, the notice expected after it (a pattern, or '' for none)
    ['create a name that is too long', async () => { await page.fill('#new-name', `${'x'.repeat(300)}.cfg`); await page.click('#new-form button[type="submit"]'); }, /./],
    ['create a good name', async () => { await page.fill('#new-name', 'fresh.rul'); await page.click('#new-form button[type="submit"]'); }, ''],
    ['save it', async () => { await page.keyboard.type('drop implicit'); await page.keyboard.press('Control+s'); }, /^fresh\.rul saved\.$/],
    ['go to the Device view', async () => { await page.click('#tab-device'); }, ''],
  ];
  const got = [];
  for (const [what, act, want] of steps) {
    await act();
    await page.waitForTimeout(400);
    const n = await notice();
    got.push([what, want === '' ? n === '' : want.test(n), n]);
  }
  assert.deepEqual(got.map(([what, ok]) => [what, ok]), steps.map(([what]) => [what, true]), JSON.stringify(got));
});

test('unsaved edits ask before the tab goes, and come back in the next tab', async () => {
  const page = await w.browser.context.newPage();
  await page.goto(`${w.server.base}#files`);
  await page.waitForSelector('#st-conn');
  await open(page, 'site.rul');
  await page.focus('#text');
  await page.keyboard.press('Control+End');
  await page.keyboard.type('drop source NOCALL');
  // The browser's own question: staying keeps the tab; leaving closes it.
  const asked = new Promise((resolve) => page.once('dialog', async (d) => { resolve(d.type()); await d.accept(); }));
  await page.close({ runBeforeUnload: true });
  assert.equal(await asked, 'beforeunload');
  await h.waitState(w.page, () => true);

  const again = await w.browser.context.newPage();
  try {
    await again.goto(w.server.base);
    await h.waitState(again, () => (document.querySelector('#doc-tabs [aria-selected="true"]') || {}).textContent === 'site.rul');
    assert.equal(await shownView(again), 'files');
    assert.ok((await again.$eval('#text', (t) => t.value)).endsWith('drop source NOCALL'));
    assert.match(await again.getAttribute('#doc-tabs [aria-selected="true"]', 'class'), /dirty/);
    assert.equal(fs.readFileSync(path.join(w.dir, 'site.rul'), 'utf8'), h.example('site.rul'), 'nothing was saved');
    // Closing the file drops the kept edits for good.
    again.once('dialog', (d) => d.accept());
    await again.click('#close-btn');
    assert.equal(await again.evaluate(() => Object.keys(localStorage).length), 0);
  } finally {
    await again.close();
  }
});

// Last: the server goes away for good.
test('when the server is gone every control is off and the page says so', async () => {
  const { page } = w;
  await page.click('#tab-ports');
  assert.equal(await page.$eval('#controls', (f) => f.disabled), false);
  await w.server.stop();
  await h.waitState(page, () => !document.getElementById('link-band').hidden, undefined, 15000);
  const off = await page.evaluate(() => ({
    band: document.getElementById('link-band').textContent,
    conn: document.getElementById('st-conn').textContent,
    enabled: [...document.querySelectorAll('main button, main input, main select, main textarea')].filter((e) => !e.disabled && !e.matches(':disabled')).map((e) => e.id || e.name || e.textContent),
  }));
  assert.match(off.band, /not answering/);
  assert.equal(off.conn, 'Unknown');
  assert.deepEqual(off.enabled, []);
});
