// The device operations through the page, against orvsim: what the operator clicks must do
// what the console's commands do, to the byte on the line and in the console's text.
'use strict';

const { test } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const h = require('./harness');

const text = (page, sel) => page.textContent(sel);

async function connect(page, rate) {
  await page.click('#tab-ports');
  await page.fill('#connect-port', '1');
  await page.selectOption('#connect-rate', rate ? String(rate) : '');
  await page.click('#connect-btn');
  await h.waitState(page, () => document.getElementById('st-conn').textContent === 'Connected');
}

// The last operation's summary, once the session has ended it.
async function lastResult(page, summary, ms = 60000) {
  await h.waitState(page, (s) => document.getElementById('last-summary').textContent === s
    && document.getElementById('st-busy').hidden, summary, ms);
}

// The console pane shows `line` typed at a prompt and the next prompt after it.
async function commandEnded(page, line, ms = 60000) {
  await h.waitState(page, (l) => {
    const t = document.getElementById('console').textContent;
    const at = t.lastIndexOf(`Command> ${l}\n`);
    return at >= 0 && t.indexOf('Command> ', at + 9) > 0;
  }, line, ms);
}

// Answers the session's question in the dialog, after checking its words.
async function answerDialog(page, words, button) {
  await page.waitForSelector('#ask[open]', { timeout: 30000 });
  await h.waitState(page, (w) => document.getElementById('ask-text').textContent.includes(w), words);
  await page.click(button);
  await h.waitState(page, (w) => !document.querySelector('#ask[open]')
    || !document.getElementById('ask-text').textContent.includes(w), words);
}

function assertStayedHome(w) {
  assert.deepEqual(h.foreignRequests(w), [], 'the page asked for an address other than the server');
  assert.deepEqual(w.browser.errors, [], 'the page threw');
}

test('connect, serial test, rate change and disconnect from the page', async () => {
  const w = await h.world();
  try {
    const { page } = w;
    await connect(page, 19200);
    assert.equal(await text(page, '#st-port'), 'COM1');
    assert.equal(await text(page, '#st-rate'), '19200');
    assert.equal(await text(page, '#st-version'), '2.3');
    await h.shot(page, 'ports');

    await page.click('#tab-device');
    await page.fill('#serialtest-count', '5');
    await page.click('#serialtest-btn');
    await commandEnded(page, 'serialtest 5');
    await lastResult(page, 'serialtest: succeeded');

    // A rate other than the firmware's own is flagged before any update is started.
    await page.click('#tab-ports');
    await page.selectOption('#baud-rate', '38400');
    await page.click('#baud-btn');
    await h.waitState(page, () => document.getElementById('st-rate').textContent === '38400'
      && !document.getElementById('fw-warning').hidden);
    // The warning is about the device on COM1: an update for another port does not carry it.
    assert.match(await text(page, '#fw-warning'), /^The device on COM1 was set to 38400 baud/);
    await page.click('#tab-device');
    await page.fill('#fw-port', '2');
    assert.equal(await page.$eval('#fw-warning', (e) => e.hidden), true);
    await page.fill('#fw-port', 'COM1');
    assert.equal(await page.$eval('#fw-warning', (e) => e.hidden), false);
    await page.click('#tab-ports');

    // The line really runs at the new rate: the echo test passes there too.
    await page.click('#tab-device');
    await page.fill('#serialtest-count', '3');
    await page.click('#serialtest-btn');
    await commandEnded(page, 'serialtest 3');
    await lastResult(page, 'serialtest: succeeded');

    // Nothing loaded: the download asks, in the console's words, and a no keeps the
    // connection and sends nothing.
    await page.click('#download-btn');
    await answerDialog(page, 'Warning: Configuration file has not yet been processed!\nDo you want to use the Default Configuration? (yes|no) [no]:', '#ask-no');
    await commandEnded(page, 'download');
    await lastResult(page, 'download: failed');
    assert.match(await text(page, '#last-text'), /Download Aborted!/);
    assert.equal(await text(page, '#last-reason'), 'Download Aborted!', 'the reason beside the outcome');
    assert.equal(await text(page, '#st-conn'), 'Connected');

    await page.click('#tab-ports');
    await page.click('#disconnect-btn');
    await h.waitState(page, () => document.getElementById('st-conn').textContent === 'Not connected');
    await commandEnded(page, 'disconnect');

    const shown = await text(page, '#console');
    for (const line of ['Command> connect 1 19200', 'Command> serialtest 5', 'Command> baud 38400', 'Command> serialtest 3', 'Command> disconnect']) {
      assert.ok(shown.includes(line), `console pane lacks ${JSON.stringify(line)}`);
    }
    await page.click('#tab-trace');
    const trace = await text(page, '#trace');
    assert.match(trace, /38400/, 'the trace shows no rate change');
    assert.doesNotMatch(trace, /^"/m, 'trace lines shown in their JSON quoting');
    await h.shot(page, 'trace');
    assertStayedHome(w);
  } finally {
    const got = await w.close();
    assert.match(got.report, /rate: 38400/);
  }
});

test('a download through the page stores in orvsim what the console stores, and its console pane shows the console text', async () => {
  const files = { 'site.cfg': h.example('site.cfg'), 'site.rul': h.example('site.rul') };
  // The address names the files: the page opens them and loads them.
  const w = await h.world({ files, query: '&config=site.cfg&rules=site.rul' });
  let paneText;
  let viaPage;
  try {
    const { page } = w;
    await h.waitState(page, () => document.getElementById('st-loaded').textContent === 'site.cfg, site.rul');
    assert.equal(await page.locator('#doc-tabs [role="tab"]').count(), 2);
    await h.waitState(page, () => document.querySelectorAll('#check-table tbody tr').length > 0);
    await h.shot(page, 'files');
    await connect(page, null);
    await page.click('#tab-device');
    await page.click('#download-btn');
    await lastResult(page, 'download: succeeded');
    assert.equal(await text(page, '#st-conn'), 'Not connected');
    await page.click('#tab-console');
    await h.waitState(page, () => document.getElementById('console').textContent.endsWith('Command> '));
    paneText = await text(page, '#console');
    await h.shot(page, 'console');
    assertStayedHome(w);
  } finally {
    viaPage = await w.close();
  }

  // The same operations typed at the console, against a second orvsim.
  const dir = h.scratch('console');
  for (const [name, body] of Object.entries(files)) fs.writeFileSync(path.join(dir, name), body);
  const sim = await h.startSim(dir);
  const run = await h.consoleRun(dir, sim.slave, ['configure site.cfg', 'rules site.rul', 'connect 1', 'download']);
  const viaConsole = await sim.stop();
  fs.rmSync(dir, { recursive: true, force: true });

  assert.match(viaConsole.report, /conf/i, 'the console download reached no configuration');
  // The two orvsims answer on pseudo-terminals of their own, whose names may differ.
  const withoutSlave = (report) => report.replace(/^slave: .*\n/m, '');
  assert.equal(withoutSlave(viaPage.report), withoutSlave(viaConsole.report));
  // The console run ends at the end of its input after the last prompt; the page's session
  // waits at that prompt instead.
  const transcript = h.asTerminal(run.text);
  const upToPrompt = transcript.slice(0, transcript.lastIndexOf('Command> ') + 'Command> '.length);
  assert.equal(paneText, upToPrompt);
});

test('a firmware update of the example image reaches 100 % and orvsim keeps exactly the file', async () => {
  const image = h.example('firmware.hex');
  const w = await h.world();
  let got;
  try {
    const { page } = w;
    await page.click('#tab-device');
    await page.fill('#fw-port', '1');
    // Uploaded from this computer into the folder, then verified.
    await page.setInputFiles('#fw-upload', path.join(h.root, 'examples', 'firmware.hex'));
    await h.waitState(page, () => document.getElementById('fw-file').value === 'firmware.hex');
    assert.equal(fs.readFileSync(path.join(w.dir, 'firmware.hex'), 'utf8'), image);
    const records = image.split('\n').filter((l) => l.startsWith(':')).length;
    await h.waitState(page, (n) => document.getElementById('fw-verify').textContent.startsWith(`Verified: ${n} records`), records);

    await page.click('#fw-btn');
    await answerDialog(page, 'WARNING! This will alter the Orvandelle firmware!', '#ask-yes');
    await answerDialog(page, 'Type the Enter key when you are ready to continue', '#ask-continue');
    await lastResult(page, 'firmware: succeeded', 120000);
    // The console's progress line, the bar replacing the blank once the field is 100.0.
    await h.waitState(page, () => /100\.0%[ =]=+\nDisconnected\n/.test(document.getElementById('console').textContent));
    // "Last operation" shows the progress line once, in its final state.
    const progressLines = (await text(page, '#last-text')).split('\n').filter((l) => /\d%/.test(l));
    assert.equal(progressLines.length, 1, progressLines.join('\n'));
    assert.match(progressLines[0], /100\.0%/);
    assertStayedHome(w);
  } finally {
    got = await w.close();
  }
  const expected = image.split(/\r?\n/).filter((l) => l.startsWith(':')).map((l) => `${l}\n`).join('');
  assert.equal(got.image, expected);
});

test('a running serial test is stopped from the page: the session starts again with its files, and the page says why', async () => {
  const w = await h.world({ files: { 'site.cfg': h.example('site.cfg') }, query: '&config=site.cfg' });
  try {
    const { page } = w;
    await h.waitState(page, () => document.getElementById('st-loaded').textContent === 'site.cfg');
    const session = await text(page, '#console-session');
    await connect(page, 19200);
    await page.click('#tab-device');
    assert.equal(await page.$eval('#stop-btn', (b) => b.disabled), true, 'Stop with nothing to stop');
    await page.fill('#serialtest-count', '100000');
    await page.click('#serialtest-btn');
    await h.waitState(page, () => !document.getElementById('stop-btn').disabled);
    await page.click('#stop-btn');
    await lastResult(page, 'serialtest: failed');
    assert.match(await text(page, '#last-reason'), /^Stopped from the page: the device session was ended/);
    // A new session, holding the files the old one had, and no connection.
    await h.waitState(page, (s) => document.getElementById('console-session').textContent !== s
      && document.getElementById('st-loaded').textContent === 'site.cfg' && document.getElementById('st-busy').hidden, session);
    assert.equal(await text(page, '#st-conn'), 'Not connected');
    assert.equal(await page.$eval('#stop-btn', (b) => b.disabled), true);
    assertStayedHome(w);
  } finally {
    await w.close();
  }
});

test('a HEX file refused for a misaligned record shows the srecord command that realigns it', async () => {
  const w = await h.world({ files: { 'boot.hex': ':0400020001020304F0\n:00000001FF\n', 'good.hex': ':00000001FF\n' } });
  try {
    const { page } = w;
    await page.click('#tab-device');
    await page.selectOption('#fw-file', 'boot.hex');
    await h.waitState(page, () => !document.getElementById('fw-advice').hidden);
    assert.match(await text(page, '#fw-verify'), /^Refused by the verifier: Error: data record offset boundary error for line 1/);
    assert.match(await text(page, '#fw-advice'), /\nsrec_cat boot\.hex -intel -fill 0xFF -within boot\.hex -intel -range-padding 4 -o boot-aligned\.hex -intel$/);
    // The advice is about that file: another one takes it away.
    await page.selectOption('#fw-file', 'good.hex');
    await h.waitState(page, () => document.getElementById('fw-verify').textContent.startsWith('Verified'));
    assert.equal(await page.$eval('#fw-advice', (e) => e.hidden), true);
  } finally {
    await w.close();
  }
});

test('closing the tab in the middle of a firmware update does not stop it, and a new tab shows it running', async () => {
  const image = h.hexImage(300);
  const w = await h.world({ files: { 'big.hex': image } });
  let got;
  try {
    let page = w.page;
    await page.click('#tab-device');
    await page.fill('#fw-port', '1');
    await page.selectOption('#fw-file', 'big.hex');
    await page.click('#fw-btn');
    await answerDialog(page, 'Do you want to continue', '#ask-yes');
    await answerDialog(page, 'Type the Enter key', '#ask-continue');
    await h.waitState(page, () => / (\d{2,}) of \d+ records/.test(document.getElementById('progress-text').textContent));
    await h.shot(page, 'device');
    await page.close();

    page = await w.browser.context.newPage();
    await page.goto(`${w.server.base}#device`);
    const seen = await h.waitState(page, () => {
      const busy = document.getElementById('st-busy');
      const last = document.getElementById('last-summary').textContent;
      if (!busy.hidden && busy.textContent === 'Running: firmware') return 'running';
      return last === 'firmware: succeeded' ? 'ended' : null;
    });
    assert.equal(seen, 'running', 'the new tab did not show the update running');
    await lastResult(page, 'firmware: succeeded', 180000);
    assertStayedHome(w);
  } finally {
    got = await w.close();
  }
  const expected = image.split('\n').filter((l) => l.startsWith(':')).map((l) => `${l}\n`).join('');
  assert.equal(got.image, expected);
});
