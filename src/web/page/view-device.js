// The Device view: serial test, download and firmware update, their progress while they run
// and the last operation's outcome once it has ended.
import { $, el, plain, gate } from './util.js';
import { api, loadFiles, operation } from './api.js';
import { store } from './store.js';
import { showView } from './tabs.js';
import { asTerminal } from './terminal.js';

// What "Last operation" shows: the outcome on top, the reason beside it, and the command's
// output as a terminal leaves it (a progress line drawn over itself shows its final state,
// not every update one after the other).
export function lastOutcome(last) {
  if (!last) return null;
  const text = asTerminal(plain(last.text)).replace(/\s+$/, '');
  const lines = text.split('\n').map((l) => l.trim()).filter(Boolean);
  return {
    ok: !!last.ok,
    summary: `${last.command}: ${last.ok ? 'succeeded' : 'failed'}`,
    // A failure's reason is the last thing the command said; a success needs none.
    reason: last.ok ? '' : (lines.length ? lines[lines.length - 1] : 'the command printed nothing'),
    text,
  };
}

// A port as the session names it: "1", "com1" and "COM1" are all COM1.
export function portName(port) {
  const p = String(port ?? '').trim();
  const m = /^(?:com)?(\d+)$/i.exec(p);
  return m ? `COM${Number(m[1])}` : p;
}

// The session's warning about a device's rate, when it concerns the port the update is for
// (before a port is given, it is shown with the port it names).
export function warningFor(s, updatePort) {
  if (!s || !s.firmware_warning) return '';
  const about = s.firmware_warning_port;
  if (about && updatePort && portName(updatePort) !== portName(about)) return '';
  return plain(s.firmware_warning);
}

// The progress line's words, from the figures the session reports.
export function progressText(p) {
  const pct = Math.max(0, Math.min(100, Number(p.percent) || 0));
  const unit = p.kind === 'firmware' ? 'records' : 'packets';
  let text = `${pct.toFixed(1)} % · ${p.done} of ${p.total} ${unit} · elapsed ${p.elapsed_s} s`;
  if (p.remaining_s !== null && p.remaining_s !== undefined) text += ` · time to completion ${p.remaining_s} s`;
  return { pct, text };
}

function renderProgress(s) {
  const box = $('progress-box');
  const bar = $('progress-bar');
  const p = s && s.progress;
  if (!s || (!s.busy && !p)) { box.hidden = true; return; }
  box.hidden = false;
  if (p) {
    const { pct, text } = progressText(p);
    bar.value = pct;
    $('progress-title').textContent = p.kind === 'firmware' ? 'Firmware update' : 'Download';
    $('progress-text').textContent = text;
  } else {
    // Running, but nothing to count yet (a serial test, or before the first record).
    bar.removeAttribute('value');
    $('progress-title').textContent = `Running: ${s.busy}`;
    $('progress-text').textContent = s.question ? 'Waiting for your answer.' : 'See the console for its course.';
  }
}

function renderLast(last) {
  const box = $('last-box');
  const o = lastOutcome(last);
  if (!o) { box.hidden = true; return; }
  box.hidden = false;
  box.className = `card ${o.ok ? 'ok' : 'bad'}`;
  $('last-summary').textContent = o.summary;
  $('last-reason').textContent = o.reason;
  $('last-reason').hidden = !o.reason;
  $('last-text').textContent = o.text;
}

function render() {
  const s = store.facts.session;
  if (!s) return;
  const loaded = s.loaded || {};
  $('download-loaded').textContent = `Loaded now: Configuration ${loaded.config || 'none'}, Rules ${loaded.rules || 'none'}.`;
  const running = s.busy ? `Wait until ${s.busy} has ended.` : '';
  gate($('serialtest-btn'), running || (s.connected ? '' : 'Connect first.'));
  gate($('stop-btn'), s.busy === 'serialtest' ? '' : 'Only a running serial test can be stopped.');
  gate($('download-btn'), running || (s.connected ? '' : 'Connect first.'));
  gate($('fw-btn'), running || (s.connected ? 'The update opens the port itself: disconnect first.' : ''));
  gate($('fw-verify-btn'), $('fw-file').value ? '' : 'Pick a HEX file first.');
  const warn = $('fw-warning');
  const warning = warningFor(s, $('fw-port').value);
  warn.hidden = !warning;
  warn.textContent = warning;
  renderProgress(s);
  renderLast(s.last);
}

function renderHexList() {
  const f = store.facts.files;
  if (!f) return;
  const sel = $('fw-file');
  const keep = sel.value;
  sel.textContent = '';
  sel.append(el('option', { value: '', text: 'Choose a HEX file…' }));
  for (const x of f.files.filter((y) => y.kind === 'hex')) {
    const option = el('option', { value: x.name, text: x.unusable ? `${x.name} (${x.unusable})` : x.name });
    option.disabled = !!x.unusable;
    sel.append(option);
  }
  if (f.files.some((x) => x.name === keep && !x.unusable)) sel.value = keep;
  render();
}

function showVerify(r) {
  const box = $('fw-verify');
  const advice = $('fw-advice');
  advice.hidden = !(r && r.advice);
  advice.textContent = r && r.advice ? r.advice : '';
  if (!r) { box.textContent = ''; box.className = 'verify small'; return; }
  const msg = plain(r.console || '').trim();
  box.className = `verify small ${r.ok ? 'ok' : 'bad'}`;
  box.textContent = r.ok
    ? `Verified: ${r.records} record${r.records === 1 ? '' : 's'}.${msg ? `\n${msg}` : ''}`
    : `Refused by the verifier: ${msg || 'the file has some kind of error.'}`;
}

async function verifyHex(name) {
  showVerify(null);
  if (!name) return;
  $('fw-verify').textContent = `Verifying ${name}…`;
  const r = await api('POST', `/api/hexcheck?name=${encodeURIComponent(name)}`, undefined, { kind: 'verify' });
  if ($('fw-file').value !== name) return;
  if (r.ok && r.data) showVerify(r.data); else $('fw-verify').textContent = '';
}

// A HEX file picked in the Files view: chosen for the update, verified, and shown.
export function pickHex(name) {
  $('fw-file').value = name;
  verifyHex(name);
  render();
  showView('device');
  $('fw-file').focus();
}

export function choosePortForUpdate(port) { $('fw-port').value = port; render(); }

export function initDevice() {
  $('serialtest-form').addEventListener('submit', (e) => {
    e.preventDefault();
    operation('/api/serialtest', { count: Number($('serialtest-count').value) });
  });
  $('stop-btn').addEventListener('click', () => operation('/api/stop'));
  $('download-btn').addEventListener('click', () => operation('/api/download'));
  $('fw-file').addEventListener('change', () => { verifyHex($('fw-file').value); render(); });
  $('fw-port').addEventListener('input', render);
  $('fw-verify-btn').addEventListener('click', () => verifyHex($('fw-file').value));
  $('fw-upload').addEventListener('change', async () => {
    const input = $('fw-upload');
    const file = input.files && input.files[0];
    if (!file) return;
    $('fw-verify').textContent = `Uploading ${file.name}…`;
    const r = await api('POST', `/api/upload?name=${encodeURIComponent(file.name)}`, file, { raw: true, kind: 'upload' });
    input.value = '';
    if (!r.ok) { $('fw-verify').textContent = ''; return; }
    await loadFiles();
    $('fw-file').value = file.name;
    showVerify(r.data);
    render();
  });
  $('firmware-form').addEventListener('submit', (e) => {
    e.preventDefault();
    operation('/api/firmware', { port: $('fw-port').value.trim(), file: $('fw-file').value });
  });
  store.on('session', render);
  store.on('files', renderHexList);
}
