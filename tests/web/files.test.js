// Files and live checking: the editor's text goes through the same parser as `configure` and
// `rules`, and the page puts each message at its line and the compiled record in a table.
'use strict';

const { test } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const h = require('./harness');

// What the console program prints for `commands` run in a folder holding `files`.
async function consoleSays(files, commands) {
  const dir = h.scratch('says');
  for (const [name, body] of Object.entries(files)) fs.writeFileSync(path.join(dir, name), body);
  const run = await h.consoleRun(dir, '/nonexistent', commands);
  fs.rmSync(dir, { recursive: true, force: true });
  return h.asTerminal(run.text);
}

const cases = [
  {
    kind: 'Configuration',
    name: 'site.cfg',
    faulty: 'call ab1cd\nssid 3\nlat\nbeacon 600\n',
    line: 3,
    fixed: 'call ab1cd\nssid 3\nlat 45:00:00\nbeacon 600\n',
    load: 'configure',
    display: 'dconfigure',
  },
  {
    kind: 'Rules',
    name: 'site.rul',
    faulty: 'drop implicit\npass source N0CALL*\npass circle 25, 45.4d\n',
    line: 3,
    fixed: 'drop implicit\npass source N0CALL*\npass circle 25, 45.4d, -10.7d\n',
    load: 'rules',
    display: 'drules',
  },
];

for (const c of cases) {
  test(`a faulty ${c.kind} line shows the parser's message at that line; fixing it shows the table`, async () => {
    const w = await h.world({ files: { [c.name]: c.faulty } });
    try {
      const { page } = w;
      await page.click('#tab-files');
      await page.click(`#files-body button[aria-label^="Open ${c.name},"]`);
      await h.waitState(page, () => document.getElementById('check-summary').classList.contains('bad'));

      // The line is marked in the gutter and behind the text, and the message is the one the
      // console prints for the same file.
      const marked = await page.$$eval('#gutter .g-err', (els) => els.map((e) => e.textContent));
      assert.deepEqual(marked, [String(c.line)]);
      const inline = await page.textContent("#backdrop .l-err .msg");
      const listed = await page.textContent('#check-messages .msglist button');
      assert.ok(listed.startsWith(`Error at line ${c.line}`), listed);
      const printed = await consoleSays({ [c.name]: c.faulty }, [`${c.load} ${c.name}`]);
      assert.ok(inline.length > 0 && printed.includes(inline), `page: ${JSON.stringify(inline)}\nconsole: ${JSON.stringify(printed)}`);
      await h.shot(page, `files-${c.load}-error`);

      // Fixing the line in the editor (not on disk) is checked as it is typed.
      await page.fill('#text', c.fixed);
      await h.waitState(page, () => document.getElementById('check-summary').classList.contains('ok'));
      assert.equal(await page.locator('#gutter .g-err').count(), 0);
      const rows = await page.$$eval('#check-table tbody tr', (trs) => trs.map((tr) => [...tr.cells].map((td) => td.textContent)));
      assert.ok(rows.length > 0, 'no table after the fix');
      const display = await page.textContent('#check-display');
      const shown = await consoleSays({ [c.name]: c.fixed }, [`${c.load} ${c.name}`, c.display]);
      assert.ok(shown.includes(display.trimEnd()), `the display differs from ${c.display}'s:\n${display}`);
      if (c.load === 'configure') {
        for (const [field, value, wire] of rows) {
          assert.ok(field && value !== undefined, 'a field row without its name');
          assert.match(wire, /^[0-9a-f]{2}( [0-9a-f]{2})*$/i, `${field}: no wire value`);
        }
        await h.shot(page, 'files-configure');
      } else {
        assert.equal(rows.length, 1 + 1, 'one row per rule');
        for (const [, line] of rows) assert.ok(shown.includes(line.trim()), `rule line not printed by drules: ${line}`);
        // A rule's row leads back to its line in the editor.
        await page.click('#check-table tbody tr:nth-child(2)');
        const sel = await page.$eval('#text', (t) => t.value.slice(t.selectionStart, t.selectionEnd));
        assert.equal(sel, c.fixed.split('\n')[2]);
      }

      // Ctrl+S writes the editor's text to the file.
      await page.focus('#text');
      await page.keyboard.press('Control+s');
      await h.waitState(page, () => document.getElementById('save-btn').disabled);
      assert.equal(fs.readFileSync(path.join(w.dir, c.name), 'utf8'), c.fixed);
      assert.deepEqual(h.foreignRequests(w), []);
      assert.deepEqual(w.browser.errors, []);
    } finally {
      await w.close();
    }
  });
}

test('a new file is created empty once, and an existing name is refused with the server\'s message', async () => {
  const w = await h.world({ files: { 'site.cfg': h.example('site.cfg') } });
  try {
    const { page } = w;
    await page.click('#tab-files');
    await page.fill('#new-name', 'other.rul');
    await page.click('#new-form button[type="submit"]');
    await h.waitState(page, () => [...document.querySelectorAll('#doc-tabs [role="tab"]')].some((b) => b.textContent === 'other.rul'));
    assert.equal(fs.readFileSync(path.join(w.dir, 'other.rul'), 'utf8'), '');

    await page.fill('#new-name', 'site.cfg');
    await page.click('#new-form button[type="submit"]');
    await page.waitForSelector('#notice:not([hidden])');
    assert.equal(fs.readFileSync(path.join(w.dir, 'site.cfg'), 'utf8'), h.example('site.cfg'), 'the existing file was changed');
  } finally {
    await w.close();
  }
});
