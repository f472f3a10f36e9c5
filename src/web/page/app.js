// orvhost workbench page. Everything the device session does reaches every open tab through
// one event stream (/api/events); the buttons only ask the server to start console commands,
// and the page shows what the session reports back. No library: this runs offline.
'use strict';

(() => {
  const $ = (id) => document.getElementById(id);
  const BEL = /\x07/g;

  // ---------------------------------------------------------------- helpers

  function el(tag, attrs, ...children) {
    const node = document.createElement(tag);
    for (const [k, v] of Object.entries(attrs || {})) {
      if (v === null || v === undefined || v === false) continue;
      if (k === 'class') node.className = v;
      else if (k === 'text') node.textContent = v;
      else if (k.startsWith('on')) node.addEventListener(k.slice(2), v);
      else node.setAttribute(k, v === true ? '' : String(v));
    }
    for (const c of children) {
      if (c === null || c === undefined) continue;
      node.append(c instanceof Node ? c : document.createTextNode(String(c)));
    }
    return node;
  }

  // Console text carries bells; on a page they are noise, so they go.
  const plain = (s) => String(s ?? '').replace(BEL, '');

  function humanSize(n) {
    if (n < 1024) return `${n} B`;
    if (n < 1024 * 1024) return `${(n / 1024).toFixed(1)} kB`;
    return `${(n / 1024 / 1024).toFixed(1)} MB`;
  }

  let noticeTimer = 0;
  function notice(text, info) {
    const box = $('notice');
    clearTimeout(noticeTimer);
    if (!text) { box.hidden = true; return; }
    box.textContent = text;
    box.className = info ? 'notice info' : 'notice';
    box.hidden = false;
    // Errors stay until the next action; information fades.
    if (info) noticeTimer = setTimeout(() => { box.hidden = true; }, 5000);
  }

  // One request to the server. Answers {ok, status, data}; a refusal becomes a notice unless
  // the caller handles it (quiet).
  async function api(method, path, body, { raw = false, quiet = false } = {}) {
    const init = { method, credentials: 'same-origin', headers: {} };
    if (body !== undefined) {
      if (raw) {
        init.body = body;
        init.headers['Content-Type'] = typeof body === 'string' ? 'text/plain; charset=utf-8' : 'application/octet-stream';
      } else {
        init.body = JSON.stringify(body);
        init.headers['Content-Type'] = 'application/json';
      }
    }
    let res;
    try {
      res = await fetch(path, init);
    } catch (e) {
      if (!quiet) notice('The orvhost server does not answer. Is it still running?');
      return { ok: false, status: 0, data: null };
    }
    const type = res.headers.get('Content-Type') || '';
    let data = null;
    if (type.includes('json')) {
      try { data = await res.json(); } catch (e) { data = null; }
    } else {
      data = await res.text();
    }
    if (!res.ok && !quiet) {
      let why = data && data.error ? data.error : `${res.status} ${res.statusText}`;
      if (res.status === 403) why += ': open the workbench again from the address that orvhost printed (it holds the token).';
      notice(why);
    }
    return { ok: res.ok, status: res.status, data };
  }

  // ---------------------------------------------------------------- tabs

  const tabs = [...document.querySelectorAll('.tabs [role="tab"]')];
  function selectTab(tab, focus) {
    for (const t of tabs) {
      const on = t === tab;
      t.setAttribute('aria-selected', String(on));
      t.tabIndex = on ? 0 : -1;
      $(t.getAttribute('aria-controls')).hidden = !on;
    }
    if (focus) tab.focus();
    const name = tab.id.replace('tab-', '');
    history.replaceState(null, '', `${location.pathname}${location.search}#${name}`);
    if (name === 'console') term.scrollToEnd();
    if (name === 'trace' && $('trace-follow').checked) traceEl.scrollTop = traceEl.scrollHeight;
    // The map's land outlines are fetched the first time the map is shown, not with the page.
    if (name === 'map' && window.OrvMap && typeof window.OrvMap.loadLand === 'function') window.OrvMap.loadLand();
  }
  for (const t of tabs) {
    t.addEventListener('click', () => selectTab(t, false));
    t.addEventListener('keydown', (e) => {
      const i = tabs.indexOf(t);
      let j = -1;
      if (e.key === 'ArrowRight') j = (i + 1) % tabs.length;
      else if (e.key === 'ArrowLeft') j = (i - 1 + tabs.length) % tabs.length;
      else if (e.key === 'Home') j = 0;
      else if (e.key === 'End') j = tabs.length - 1;
      if (j >= 0) { e.preventDefault(); selectTab(tabs[j], true); }
    });
  }

  // ---------------------------------------------------------------- console pane

  // A terminal's view of the console bytes: a carriage return goes back to the start of the
  // line and what follows overwrites it (the firmware progress line, the serial test's dots),
  // a bell shows nothing. Finished lines never change again, so they are appended once and
  // only the current line is redrawn.
  class Terminal {
    constructor(node) {
      this.node = node;
      this.reset();
    }
    reset() {
      this.node.textContent = '';
      this.done = document.createTextNode('');
      this.cur = document.createTextNode('');
      this.node.append(this.done, this.cur);
      this.doneText = '';
      this.line = '';
      this.col = 0;
      this.newDone = '';
      this.queued = false;
    }
    write(s) {
      let line = this.line;
      let col = this.col;
      for (const ch of s) {
        if (ch === '\n') {
          this.newDone += line + '\n';
          line = '';
          col = 0;
        } else if (ch === '\r') {
          col = 0;
        } else if (ch === '\x07') {
          // bell: nothing to see
        } else if (ch === '\b') {
          if (col > 0) col--;
        } else {
          if (col >= line.length) line += ' '.repeat(col - line.length) + ch;
          else line = line.slice(0, col) + ch + line.slice(col + ch.length);
          col += ch.length;
        }
      }
      this.line = line;
      this.col = col;
      if (!this.queued) {
        this.queued = true;
        requestAnimationFrame(() => this.flush());
      }
    }
    flush() {
      this.queued = false;
      const follow = this.atEnd();
      if (this.newDone) {
        this.done.appendData(this.newDone);
        this.doneText += this.newDone;
        this.newDone = '';
      }
      this.cur.data = this.line;
      if (follow) this.scrollToEnd();
    }
    atEnd() {
      const n = this.node;
      return n.scrollHeight - n.scrollTop - n.clientHeight < 40;
    }
    scrollToEnd() { this.node.scrollTop = this.node.scrollHeight; }
    text() { return this.doneText + this.newDone + this.line; }
  }
  const term = new Terminal($('console'));

  async function copyText(text, what) {
    try {
      await navigator.clipboard.writeText(text);
      notice(`${what} copied.`, true);
    } catch (e) {
      notice(`${what} could not be copied here: select the text and copy it with the keyboard.`);
    }
  }
  $('console-copy').addEventListener('click', () => copyText(term.text(), 'Console text'));

  // ---------------------------------------------------------------- trace pane

  const traceEl = $('trace');
  const TRACE_KEEP = 5000;
  let traceLines = [];
  let traceQueued = false;
  function traceReset() { traceLines = []; traceEl.textContent = ''; $('trace-count').textContent = ''; }
  function traceAdd(line) {
    traceLines.push(line);
    if (!traceQueued) {
      traceQueued = true;
      requestAnimationFrame(traceFlush);
    }
  }
  function traceFlush() {
    traceQueued = false;
    if (traceLines.length > TRACE_KEEP) traceLines = traceLines.slice(-TRACE_KEEP);
    traceEl.textContent = traceLines.join('\n');
    $('trace-count').textContent = `${traceLines.length} line${traceLines.length === 1 ? '' : 's'}`;
    if ($('trace-follow').checked) traceEl.scrollTop = traceEl.scrollHeight;
  }
  $('trace-copy').addEventListener('click', () => copyText(traceLines.join('\n') + '\n', 'Trace'));

  // ---------------------------------------------------------------- state

  let state = null;
  const opButtons = {
    connect: $('connect-btn'), disconnect: $('disconnect-btn'), baud: $('baud-btn'),
    serialtest: $('serialtest-btn'), download: $('download-btn'), firmware: $('fw-btn'),
    load: $('load-btn'),
  };

  // The command loop refuses device commands in the wrong connection state; the buttons say
  // so before the operator tries.
  function gate(button, why) {
    button.disabled = !!why;
    if (why) button.title = why; else button.removeAttribute('title');
  }

  function renderState(s) {
    const prev = state;
    state = s;
    const conn = $('st-conn');
    conn.textContent = s.connected ? 'Connected' : 'Not connected';
    conn.dataset.on = String(!!s.connected);
    $('st-port').textContent = s.port || '–';
    $('st-rate').textContent = s.rate ? String(s.rate) : '–';
    $('st-version').textContent = s.version || '–';
    const loaded = s.loaded || {};
    const loadedText = [loaded.config, loaded.rules].filter(Boolean).join(', ') || 'nothing';
    $('st-loaded').textContent = loadedText;
    $('loaded-text').textContent = `Configuration: ${loaded.config || 'none (the defaults)'}. Rules: ${loaded.rules || 'none'}.`;
    $('download-loaded').textContent = `Loaded now: Configuration ${loaded.config || 'none'}, Rules ${loaded.rules || 'none'}.`;
    $('files-dir').textContent = s.dir ? `in ${s.dir}` : '';
    $('console-session').textContent = s.session ? `session ${s.session}` : '';

    const busy = $('st-busy');
    busy.hidden = !s.busy;
    busy.textContent = s.busy ? `Running: ${s.busy}` : '';

    const running = s.busy ? `Wait until ${s.busy} has ended.` : '';
    gate(opButtons.connect, running || (s.connected ? 'Already connected: disconnect first.' : ''));
    gate(opButtons.disconnect, running || (s.connected ? '' : 'Not connected.'));
    gate(opButtons.baud, running || (s.connected ? '' : 'Connect first.'));
    gate(opButtons.serialtest, running || (s.connected ? '' : 'Connect first.'));
    gate(opButtons.download, running || (s.connected ? '' : 'Connect first.'));
    gate(opButtons.firmware, running || (s.connected ? 'The update opens the port itself: disconnect first.' : ''));
    gate($('fw-verify-btn'), $('fw-file').value ? '' : 'Pick a HEX file first.');
    updateEditorButtons();

    const warn = $('fw-warning');
    warn.hidden = !s.firmware_warning;
    warn.textContent = s.firmware_warning ? plain(s.firmware_warning) : '';

    renderProgress(s);
    renderLast(s.last);
    renderQuestion(s);
    if (!prev || JSON.stringify(prev.loaded) !== JSON.stringify(s.loaded)) rememberLoaded(loaded);
  }

  function renderProgress(s) {
    const box = $('progress-box');
    const bar = $('progress-bar');
    const p = s.progress;
    if (!s.busy && !p) { box.hidden = true; return; }
    box.hidden = false;
    if (p) {
      const pct = Math.max(0, Math.min(100, Number(p.percent) || 0));
      bar.value = pct;
      $('progress-title').textContent = p.kind === 'firmware' ? 'Firmware update' : 'Download';
      const unit = p.kind === 'firmware' ? 'records' : 'packets';
      let text = `${pct.toFixed(1)} % · ${p.done} of ${p.total} ${unit} · elapsed ${p.elapsed_s} s`;
      if (p.remaining_s !== null && p.remaining_s !== undefined) text += ` · time to completion ${p.remaining_s} s`;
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
    if (!last) { box.hidden = true; return; }
    box.hidden = false;
    box.className = `card ${last.ok ? 'ok' : 'bad'}`;
    $('last-summary').textContent = `${last.command}: ${last.ok ? 'succeeded' : 'failed'}`;
    $('last-text').textContent = plain(last.text);
  }

  // ---------------------------------------------------------------- questions

  const ask = $('ask');
  let askShown = null;
  let answeredAt = 0; // console length when the last answer was sent

  // The session names only the question's last line; the console holds the whole of what
  // the command printed before it (the warnings), which the dialog shows in full: from the
  // command's own line, or from the previous answer in the same command, to the end.
  function questionText(q) {
    const t = term.text();
    const tail = plain(q).replace(/^\n+/, '');
    let from = t.lastIndexOf('\nCommand> ');
    from = from < 0 ? 0 : t.indexOf('\n', from + 1) + 1;
    if (answeredAt > from && answeredAt <= t.length) {
      const nl = t.indexOf('\n', answeredAt);
      if (nl >= 0) from = Math.max(from, nl + 1);
    }
    const context = plain(t.slice(from)).replace(/^\n+/, '').replace(/\s+$/, '');
    return context && context.endsWith(tail.replace(/\s+$/, '')) ? context : tail;
  }

  function renderQuestion(s) {
    const q = s && s.question;
    if (!q) {
      askShown = null;
      if (ask.open) ask.close();
      return;
    }
    const text = questionText(q);
    const full = s.firmware_warning && s.busy === 'firmware' ? `${plain(s.firmware_warning)}\n\n${text}` : text;
    if (askShown === q && ask.open) {
      if ($('ask-text').textContent !== full) $('ask-text').textContent = full;
      return;
    }
    askShown = q;
    $('ask-text').textContent = full;
    // A yes/no question shows its two answers; the Enter request has one.
    const yesNo = /\(yes\|no\)|\(n or y\)|\[no\]|\[n\]/i.test(q);
    $('ask-yes').hidden = !yesNo;
    $('ask-no').hidden = !yesNo;
    $('ask-continue').hidden = yesNo;
    if (!ask.open) ask.showModal();
    (yesNo ? $('ask-no') : $('ask-continue')).focus();
  }
  async function answer(text) {
    askShown = null;
    answeredAt = term.text().length;
    if (ask.open) ask.close();
    await api('POST', '/api/answer', { text });
  }
  $('ask-yes').addEventListener('click', () => answer('y'));
  $('ask-no').addEventListener('click', () => answer('n'));
  $('ask-continue').addEventListener('click', () => answer(''));
  // Escape means no; the Enter request cannot be skipped, only answered.
  ask.addEventListener('cancel', (e) => {
    e.preventDefault();
    if (!$('ask-no').hidden) answer('n');
  });

  // ---------------------------------------------------------------- the event stream

  let stream = null;
  function connectEvents() {
    stream = new EventSource('/api/events');
    stream.addEventListener('open', () => {
      $('st-link').hidden = true;
      // The server replays the trace's tail and the whole console on every (re)connect.
      traceReset();
    });
    stream.addEventListener('error', () => { $('st-link').hidden = false; });
    stream.addEventListener('console', (e) => {
      const d = JSON.parse(e.data);
      if (d.reset) term.reset();
      term.write(d.text || '');
      if (ask.open && state) renderQuestion(state);
    });
    // A trace line comes as a JSON string (it may hold any byte the port saw).
    stream.addEventListener('trace', (e) => {
      let line = e.data;
      if (line.startsWith('"')) { try { line = JSON.parse(line); } catch (err) { /* shown as sent */ } }
      traceAdd(line);
    });
    stream.addEventListener('state', (e) => renderState(JSON.parse(e.data)));
  }

  // ---------------------------------------------------------------- ports

  async function loadPorts() {
    const body = $('ports-body');
    const r = await api('GET', '/api/ports');
    body.textContent = '';
    const ports = r.ok && r.data && r.data.ports ? r.data.ports : [];
    if (!ports.length) {
      body.append(el('tr', {}, el('td', { colspan: 4, class: 'muted', text: r.ok ? 'No serial port found. You can still type a port below.' : 'The port list is not available.' })));
      return;
    }
    for (const p of ports) {
      const id = `port-${p.port.replace(/[^A-Za-z0-9]/g, '_')}`;
      const radio = el('input', { type: 'radio', name: 'port-choice', id, value: p.port, 'aria-label': `Use ${p.name}` });
      radio.checked = $('connect-port').value === p.port;
      radio.addEventListener('change', () => choosePort(p.port));
      const row = el('tr', { class: 'clickable' },
        el('td', {}, radio),
        el('td', {}, el('label', { for: id, text: p.name })),
        el('td', { class: 'mono', text: p.line }),
        el('td', { text: p.latency_ms === null || p.latency_ms === undefined ? '–' : `${p.latency_ms} ms` }));
      row.addEventListener('click', (e) => { if (e.target !== radio) { radio.checked = true; choosePort(p.port); } });
      body.append(row);
    }
    // With nothing chosen yet, the first port is the likely one.
    if (!$('connect-port').value) choosePort(ports[0].port);
  }
  function choosePort(port) {
    $('connect-port').value = port;
    $('fw-port').value = port;
    for (const r of document.querySelectorAll('input[name="port-choice"]')) {
      r.checked = r.value === port;
      r.closest('tr').classList.toggle('sel', r.checked);
    }
  }
  $('ports-refresh').addEventListener('click', loadPorts);

  async function operation(path, body, startedText) {
    notice('');
    const r = await api('POST', path, body);
    if (r.ok && startedText) notice(startedText, true);
    return r.ok;
  }

  $('connect-form').addEventListener('submit', (e) => {
    e.preventDefault();
    const rate = $('connect-rate').value;
    operation('/api/connect', { port: $('connect-port').value.trim(), rate: rate ? Number(rate) : null });
  });
  $('disconnect-btn').addEventListener('click', () => operation('/api/disconnect'));
  $('baud-form').addEventListener('submit', (e) => {
    e.preventDefault();
    operation('/api/baud', { rate: Number($('baud-rate').value) });
  });

  // ---------------------------------------------------------------- device operations

  $('serialtest-form').addEventListener('submit', (e) => {
    e.preventDefault();
    operation('/api/serialtest', { count: Number($('serialtest-count').value) });
  });
  $('download-btn').addEventListener('click', () => operation('/api/download'));

  function showVerify(r) {
    const box = $('fw-verify');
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
    const r = await api('POST', `/api/hexcheck?name=${encodeURIComponent(name)}`);
    if ($('fw-file').value !== name) return;
    if (r.ok && r.data) showVerify(r.data); else $('fw-verify').textContent = '';
  }
  $('fw-file').addEventListener('change', () => {
    verifyHex($('fw-file').value);
    if (state) renderState(state);
  });
  $('fw-verify-btn').addEventListener('click', () => verifyHex($('fw-file').value));
  $('fw-upload').addEventListener('change', async () => {
    const input = $('fw-upload');
    const file = input.files && input.files[0];
    if (!file) return;
    $('fw-verify').textContent = `Uploading ${file.name}…`;
    const r = await api('POST', `/api/upload?name=${encodeURIComponent(file.name)}`, file, { raw: true });
    input.value = '';
    if (!r.ok) { $('fw-verify').textContent = ''; return; }
    await loadFiles();
    $('fw-file').value = file.name;
    showVerify(r.data);
    if (state) renderState(state);
  });
  $('firmware-form').addEventListener('submit', (e) => {
    e.preventDefault();
    operation('/api/firmware', { port: $('fw-port').value.trim(), file: $('fw-file').value });
  });

  // ---------------------------------------------------------------- files

  let files = [];
  async function loadFiles() {
    const r = await api('GET', '/api/files');
    if (!r.ok || !r.data) return;
    files = r.data.files || [];
    files.sort((a, b) => a.name.localeCompare(b.name));
    const list = $('files-body');
    list.textContent = '';
    if (!files.length) list.append(el('li', { class: 'muted small', text: 'The folder holds no file yet.' }));
    for (const f of files) {
      const kindText = { config: 'config', rules: 'rules', hex: 'hex' }[f.kind] || 'other';
      const button = el('button', {
        type: 'button',
        'aria-label': `${f.kind === 'hex' ? 'Use' : 'Open'} ${f.name}, ${kindText}, ${humanSize(f.size)}`,
        title: f.kind === 'hex' ? 'Pick it for the firmware update' : 'Open it in the editor',
      }, el('span', { class: `kind ${f.kind}`, text: kindText }), el('span', { class: 'fname', text: f.name }),
      el('span', { class: 'size', text: humanSize(f.size) }));
      button.addEventListener('click', () => openFile(f));
      list.append(el('li', {}, button));
    }
    const sel = $('fw-file');
    const keep = sel.value;
    sel.textContent = '';
    sel.append(el('option', { value: '', text: 'Choose a HEX file…' }));
    for (const f of files.filter((x) => x.kind === 'hex')) sel.append(el('option', { value: f.name, text: f.name }));
    if (files.some((f) => f.name === keep)) sel.value = keep;
  }
  $('files-refresh').addEventListener('click', loadFiles);

  function kindOf(name) {
    const m = /\.([^.]*)$/.exec(name.toLowerCase());
    const ext = m ? m[1] : '';
    if (ext === 'cfg' || ext === 'conf') return 'config';
    if (ext === 'rul' || ext === 'rules') return 'rules';
    if (ext === 'hex') return 'hex';
    return 'other';
  }

  // ---------------------------------------------------------------- editor

  const ta = $('text');
  const gutter = $('gutter');
  const backdrop = $('backdrop');
  const docs = new Map(); // name -> {name, kind, text, saved, check, timer, seq}
  let current = null;
  let lastConfigCheck = null;
  let lastRulesCheck = null;
  const LINE = 20; // px, the editor's line height in app.css

  async function openFile(f) {
    if (f.kind === 'hex') {
      $('fw-file').value = f.name;
      verifyHex(f.name);
      selectTab($('tab-device'), false);
      $('fw-file').focus();
      return;
    }
    if (f.size > 1024 * 1024) { notice(`${f.name} is too large to edit here (${humanSize(f.size)}).`); return; }
    await openDoc(f.name);
  }

  async function openDoc(name) {
    if (docs.has(name)) { activate(docs.get(name)); return docs.get(name); }
    const r = await api('GET', `/api/file?name=${encodeURIComponent(name)}`);
    if (!r.ok) return null;
    const text = typeof r.data === 'string' ? r.data : '';
    const doc = { name, kind: kindOf(name), text, saved: text, check: null, timer: 0, seq: 0 };
    docs.set(name, doc);
    activate(doc);
    scheduleCheck(doc, 0);
    return doc;
  }

  function renderDocTabs() {
    const bar = $('doc-tabs');
    bar.textContent = '';
    for (const d of docs.values()) {
      const cls = [d.text !== d.saved ? 'dirty' : '', d.check ? (d.check.ok ? 'good' : 'bad') : ''].join(' ').trim();
      const b = el('button', { type: 'button', role: 'tab', class: cls, 'aria-selected': String(d === current), 'aria-controls': 'text' }, d.name);
      b.addEventListener('click', () => activate(d));
      bar.append(b);
    }
  }

  function activate(doc) {
    if (current) current.scrollTop = ta.scrollTop;
    current = doc;
    ta.disabled = !doc;
    ta.value = doc ? doc.text : '';
    ta.scrollTop = doc && doc.scrollTop ? doc.scrollTop : 0;
    $('doc-info').textContent = doc ? `${doc.name} · ${doc.kind === 'config' ? 'Configuration' : doc.kind === 'rules' ? 'Rules' : 'not checked'}` : 'Open a file from the list, or create one.';
    renderDocTabs();
    renderMarks();
    renderCheck();
    updateEditorButtons();
    selectTab($('tab-files'), false);
  }

  function updateEditorButtons() {
    const doc = current;
    $('save-btn').disabled = !doc || doc.text === doc.saved;
    $('close-btn').disabled = !doc;
    const busy = state && state.busy ? `Wait until ${state.busy} has ended.` : '';
    const load = $('load-btn');
    if (!doc || (doc.kind !== 'config' && doc.kind !== 'rules')) gate(load, 'Only Configuration and Rules files load.');
    else gate(load, busy);
    load.textContent = doc && doc.text !== doc.saved ? 'Save and load into orvhost' : 'Load into orvhost';
  }

  function lineOfOffset(text, offset) {
    let n = 1;
    for (let i = text.indexOf('\n'); i !== -1 && i < offset; i = text.indexOf('\n', i + 1)) n++;
    return n;
  }

  // The gutter numbers the lines and marks those the parser spoke about; the backdrop behind
  // the text tints them and writes the message after the line's end.
  function renderMarks() {
    const doc = current;
    gutter.textContent = '';
    backdrop.textContent = '';
    if (!doc) return;
    const lines = doc.text.split('\n');
    const errs = new Map();
    const hints = new Map();
    const ruleAt = new Map();
    const c = doc.check;
    if (c) {
      for (const m of c.messages || []) if (m.line) errs.set(m.line, plain(m.text).trim());
      for (const h of c.hints || []) if (h.line) hints.set(h.line, (hints.has(h.line) ? `${hints.get(h.line)} · ` : '') + plain(h.text).trim());
      for (const r of c.rules || []) if (r.source_line) ruleAt.set(r.source_line, r.number);
    }
    const cur = lineOfOffset(doc.text, ta.selectionStart);
    const gf = document.createDocumentFragment();
    const bf = document.createDocumentFragment();
    lines.forEach((text, i) => {
      const n = i + 1;
      const g = el('div', { text: String(n) });
      const b = el('div', {}, text);
      if (errs.has(n)) {
        g.className = 'g-err';
        b.className = 'l-err';
        b.append(el('span', { class: 'msg', text: errs.get(n) }));
      } else if (hints.has(n)) {
        g.className = 'g-hint';
        b.className = 'l-hint';
        b.append(el('span', { class: 'msg', text: `hint: ${hints.get(n)}` }));
      } else if (ruleAt.has(n)) {
        g.className = 'g-rule';
        g.title = `rule ${ruleAt.get(n)}`;
      }
      if (n === cur && !b.className) b.className = 'l-cur';
      gf.append(g);
      bf.append(b);
    });
    // Room for the textarea's own scroll bar, so the last line lines up at the bottom too.
    gf.append(el('div', { class: 'pad' }), el('div', { class: 'pad' }));
    bf.append(el('div', {}), el('div', {}));
    gutter.append(gf);
    backdrop.append(bf);
    syncScroll();
  }

  function syncScroll() {
    gutter.scrollTop = ta.scrollTop;
    backdrop.scrollTop = ta.scrollTop;
    backdrop.scrollLeft = ta.scrollLeft;
  }
  ta.addEventListener('scroll', syncScroll);

  ta.addEventListener('input', () => {
    const doc = current;
    if (!doc) return;
    const wasDirty = doc.text !== doc.saved;
    doc.text = ta.value;
    renderMarks();
    if (wasDirty !== (doc.text !== doc.saved)) renderDocTabs();
    updateEditorButtons();
    scheduleCheck(doc, 250);
  });

  // Moving the cursor onto a rule's line shows that rule on the map.
  let curLine = 0;
  function cursorMoved() {
    const doc = current;
    if (!doc) return;
    const n = lineOfOffset(ta.value, ta.selectionStart);
    if (n === curLine) return;
    curLine = n;
    renderMarks();
    if (doc.kind === 'rules' && doc.check && window.OrvMap && typeof window.OrvMap.highlight === 'function') {
      const rule = (doc.check.rules || []).find((r) => r.source_line === n);
      try { window.OrvMap.highlight(rule ? rule.number : null); } catch (e) { console.error(e); }
    }
  }
  for (const ev of ['keyup', 'click', 'focus']) ta.addEventListener(ev, cursorMoved);

  ta.addEventListener('keydown', (e) => {
    if ((e.ctrlKey || e.metaKey) && e.key.toLowerCase() === 's') { e.preventDefault(); saveDoc(current); }
  });

  function goToLine(n) {
    const doc = current;
    if (!doc || !n) return;
    const lines = ta.value.split('\n');
    let start = 0;
    for (let i = 0; i < n - 1 && i < lines.length; i++) start += lines[i].length + 1;
    const end = start + (lines[n - 1] || '').length;
    ta.focus();
    ta.setSelectionRange(start, end);
    ta.scrollTop = Math.max(0, (n - 1) * LINE - ta.clientHeight / 3);
    cursorMoved();
    syncScroll();
  }

  function scheduleCheck(doc, delay) {
    if (doc.kind !== 'config' && doc.kind !== 'rules') return;
    clearTimeout(doc.timer);
    doc.timer = setTimeout(() => runCheck(doc), delay);
  }

  async function runCheck(doc) {
    const seq = ++doc.seq;
    const text = doc.text;
    const r = await api('POST', '/api/check', { kind: doc.kind, text, name: doc.name }, { quiet: true });
    if (seq !== doc.seq) return; // a newer check is on its way
    if (!r.ok || !r.data) {
      doc.check = null;
      if (doc === current) $('check-summary').textContent = `The check failed: ${r.data && r.data.error ? r.data.error : r.status}`;
      return;
    }
    doc.check = r.data;
    doc.checkedText = text;
    if (doc.kind === 'config') lastConfigCheck = r.data; else lastRulesCheck = r.data;
    if (doc === current) { renderMarks(); renderCheck(); }
    renderDocTabs();
    updateMap();
  }

  function messageList(items, cls, prefix) {
    const ul = el('ul', { class: `msglist ${cls}` });
    for (const m of items) {
      const b = el('button', { type: 'button' }, el('span', { class: 'ln', text: m.line ? `${prefix} line ${m.line}` : prefix }), plain(m.text).trim());
      if (m.line) b.addEventListener('click', () => goToLine(m.line));
      else b.disabled = true;
      ul.append(el('li', {}, b));
    }
    return ul;
  }

  function renderCheck() {
    const doc = current;
    const summary = $('check-summary');
    const msgs = $('check-messages');
    const hints = $('check-hints');
    const table = $('check-table');
    msgs.textContent = '';
    hints.textContent = '';
    table.textContent = '';
    $('check-raw').hidden = true;
    summary.className = 'check-summary muted';
    if (!doc) { summary.textContent = 'No check yet.'; return; }
    if (doc.kind !== 'config' && doc.kind !== 'rules') { summary.textContent = 'This file is neither a Configuration nor a Rules file: it is not checked.'; return; }
    const c = doc.check;
    if (!c) { summary.textContent = 'Checking…'; return; }
    const what = doc.kind === 'config' ? 'Configuration' : 'Rules';
    if (c.ok) {
      summary.className = 'check-summary ok';
      summary.textContent = doc.kind === 'rules'
        ? `${what} accepted: ${(c.rules || []).length} rule${(c.rules || []).length === 1 ? '' : 's'}, implicit action ${c.implicit || 'not set'}.`
        : `${what} accepted.`;
    } else {
      summary.className = 'check-summary bad';
      summary.textContent = `${what} refused by the parser (result ${c.result}).`;
    }
    if (c.messages && c.messages.length) {
      msgs.append(el('h3', { text: 'Messages of the parser' }), messageList(c.messages, 'errors', 'Error at'));
    } else if (!c.ok) {
      msgs.append(el('pre', { class: 'out', text: plain(c.console) }));
    }
    if (c.hints && c.hints.length) {
      hints.append(el('h3', { text: 'Hints (the parser accepts these; they change nothing stored)' }), messageList(c.hints, 'hints', 'Hint at'));
    }
    if (doc.kind === 'config' && c.fields && c.fields.length) {
      const tb = el('tbody');
      for (const f of c.fields) tb.append(el('tr', {}, el('td', { class: 'mono', text: f.field }), el('td', { class: 'mono', text: f.text }), el('td', { class: 'mono', text: f.wire })));
      table.append(el('h3', { text: c.ok ? 'Configuration record, as dconfigure shows it' : 'Configuration record as this failed run leaves it' }),
        el('table', { class: 'grid', 'aria-label': 'Configuration record' },
          el('thead', {}, el('tr', {}, el('th', { scope: 'col', text: 'Field' }), el('th', { scope: 'col', text: 'Value' }), el('th', { scope: 'col', text: 'On the wire' }))), tb));
    }
    if (doc.kind === 'rules' && c.ok) {
      const tb = el('tbody');
      for (const r of c.rules || []) {
        const row = el('tr', { class: 'clickable', tabindex: 0, title: `Go to line ${r.source_line}` },
          el('td', { text: r.number }), el('td', { class: 'mono', text: plain(r.line) }), el('td', { text: r.kind }),
          el('td', { text: r.action }), el('td', { text: r.source_line }));
        row.addEventListener('click', () => goToLine(r.source_line));
        row.addEventListener('keydown', (e) => { if (e.key === 'Enter') goToLine(r.source_line); });
        tb.append(row);
      }
      table.append(el('h3', { text: 'Rule table, as drules shows it' }),
        el('table', { class: 'grid', 'aria-label': 'Rule table' },
          el('thead', {}, el('tr', {}, el('th', { scope: 'col', text: '#' }), el('th', { scope: 'col', text: 'Rule' }), el('th', { scope: 'col', text: 'Kind' }), el('th', { scope: 'col', text: 'Action' }), el('th', { scope: 'col', text: 'Line' }))), tb),
        el('p', { class: 'small', text: `Implicit action: ${c.implicit || 'not set'}.` }));
    }
    if (c.console || c.display) {
      $('check-raw').hidden = false;
      $('check-console').textContent = plain(c.console);
      $('check-display').textContent = plain(c.display);
      $('check-display').hidden = !c.display;
    }
  }

  async function saveDoc(doc) {
    if (!doc) return false;
    const text = doc.text;
    const r = await api('PUT', `/api/file?name=${encodeURIComponent(doc.name)}`, text, { raw: true });
    if (!r.ok) return false;
    doc.saved = text;
    renderDocTabs();
    updateEditorButtons();
    notice(`${doc.name} saved.`, true);
    loadFiles();
    return true;
  }
  $('save-btn').addEventListener('click', () => saveDoc(current));

  $('load-btn').addEventListener('click', async () => {
    const doc = current;
    if (!doc) return;
    if (doc.text !== doc.saved && !(await saveDoc(doc))) return;
    await operation('/api/load', { config: doc.kind === 'config' ? doc.name : null, rules: doc.kind === 'rules' ? doc.name : null });
  });

  $('close-btn').addEventListener('click', () => {
    const doc = current;
    if (!doc) return;
    if (doc.text !== doc.saved && !confirm(`${doc.name} has changes that are not saved. Close it anyway?`)) return;
    docs.delete(doc.name);
    const next = [...docs.values()].pop() || null;
    current = null;
    if (next) activate(next);
    else { activate(null); }
  });

  $('new-form').addEventListener('submit', async (e) => {
    e.preventDefault();
    const name = $('new-name').value.trim();
    if (!name) return;
    const r = await api('PUT', `/api/file?name=${encodeURIComponent(name)}&create=1`, '', { raw: true });
    if (!r.ok) return;
    $('new-name').value = '';
    await loadFiles();
    await openDoc(name);
    ta.focus();
  });

  // ---------------------------------------------------------------- the map

  function updateMap() {
    const map = window.OrvMap;
    if (!map || typeof map.update !== 'function') return;
    try {
      map.update({
        station: lastConfigCheck && lastConfigCheck.station ? lastConfigCheck.station : null,
        rules: lastRulesCheck && lastRulesCheck.ok ? lastRulesCheck.rules || [] : [],
        implicit: lastRulesCheck ? lastRulesCheck.implicit : null,
      });
    } catch (e) { console.error(e); }
  }
  if (window.OrvMap) {
    // A rule picked on the map shows the Files view with its Rules file in the editor and
    // the rule's line selected; the view is shown first, as a hidden editor takes no focus.
    window.OrvMap.onSelectRule = (sourceLine) => {
      const doc = [...docs.values()].find((d) => d.kind === 'rules' && d.check === lastRulesCheck);
      if (!doc) return;
      if (doc !== current) activate(doc);
      selectTab($('tab-files'), false);
      goToLine(sourceLine);
    };
  }

  // The editor as the map's drawing tools (draw.js) see it: the files the map shows, their
  // text, the line the cursor is on, and a way to put new text in and have it checked.
  window.OrvEditor = {
    doc: (kind) => [...docs.values()].find((d) => d.kind === kind && d.check === (kind === 'rules' ? lastRulesCheck : lastConfigCheck))
      || (current && current.kind === kind ? current : [...docs.values()].find((d) => d.kind === kind)) || null,
    text: (doc) => doc.text,
    current: () => current,
    // Whether the last check's values are those of the text as it stands.
    checked: (doc) => doc.checkedText === doc.text,
    // A cursor still at the very start is where the file opened, not a place the operator
    // chose: a drawing then goes to the end.
    cursorLine: (doc) => (doc === current && ta.selectionStart > 0 ? lineOfOffset(ta.value, ta.selectionStart) : 0),
    // `delay` lets a drag in progress check only when it pauses.
    setText(doc, text, line, delay) {
      doc.text = text;
      if (doc === current) {
        const top = ta.scrollTop;
        ta.value = text;
        if (line) {
          const lines = text.split('\n');
          let start = 0;
          for (let i = 0; i < line - 1 && i < lines.length; i++) start += lines[i].length + 1;
          ta.setSelectionRange(start, start + (lines[line - 1] || '').length);
        }
        ta.scrollTop = top;
        renderMarks();
      }
      renderDocTabs();
      updateEditorButtons();
      scheduleCheck(doc, delay || 0);
    },
  };

  // ---------------------------------------------------------------- the address

  // The address names the loaded files (a bookmark brings them back); the token is only needed
  // once, as the session cookie carries it afterwards.
  function rememberLoaded(loaded) {
    const q = new URLSearchParams(location.search);
    q.delete('token');
    if (loaded.config) q.set('config', loaded.config); else q.delete('config');
    if (loaded.rules) q.set('rules', loaded.rules); else q.delete('rules');
    const s = q.toString();
    history.replaceState(null, '', `${location.pathname}${s ? `?${s}` : ''}${location.hash}`);
  }

  async function start() {
    const q = new URLSearchParams(location.search);
    const wantConfig = q.get('config');
    const wantRules = q.get('rules');
    if (q.has('token')) {
      q.delete('token');
      const s = q.toString();
      history.replaceState(null, '', `${location.pathname}${s ? `?${s}` : ''}${location.hash}`);
    }
    const hashTab = $(`tab-${location.hash.slice(1)}`);
    selectTab(hashTab && tabs.includes(hashTab) ? hashTab : tabs[0], false);

    const r = await api('GET', '/api/state');
    if (r.ok && r.data) renderState(r.data);
    connectEvents();
    await Promise.all([loadPorts(), loadFiles()]);
    if (state && state.port) choosePort(state.port.replace(/^COM/, ''));

    // ?config=&rules= open those files and load them, unless the session has them already.
    if (wantConfig || wantRules) {
      if (wantConfig) await openDoc(wantConfig);
      if (wantRules) await openDoc(wantRules);
      const loaded = (state && state.loaded) || {};
      const need = (wantConfig && loaded.config !== wantConfig) || (wantRules && loaded.rules !== wantRules);
      if (need) {
        if (state && state.busy) notice(`The address names files to load, but ${state.busy} is running: load them when it has ended.`);
        else await operation('/api/load', { config: wantConfig || null, rules: wantRules || null });
      }
      if (!hashTab) selectTab($('tab-files'), false);
    }
  }

  start();
})();
