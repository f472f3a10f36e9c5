// The Files view: the folder's files, the open files in the editor, the live check of each
// Configuration and Rules file, and saving and loading them.
import { $, el, plain, humanSize, kindOf, gate } from './util.js';
import { api, loadFiles, operation } from './api.js';
import { store } from './store.js';
import { notice } from './notice.js';
import { showView } from './tabs.js';
import { Editor, MAX_BYTES, marksOf, lineAt } from './editor.js';
import { saveDraft, dropDraft, draftNames, readDraft } from './drafts.js';
import { pickHex } from './view-device.js';

const docs = new Map(); // name -> {name, kind, text, saved, check, marks, timer, seq, scrollTop, draftTimer}
let current = null;
let editor = null;
const lastChecks = { config: null, rules: null }; // the map draws the last check of each kind
const mapListeners = new Set();

const isDirty = (d) => d.text !== d.saved;
const checked = (kind) => kind === 'config' || kind === 'rules';
const dir = () => (store.facts.session && store.facts.session.dir) || (store.facts.files && store.facts.files.dir) || '';

export const openDocs = () => [...docs.values()];
export const dirtyDocs = () => openDocs().filter(isDirty);
export const currentDoc = () => current;

// The map listens for the station and rules of the last checks.
export function onChecks(fn) { mapListeners.add(fn); fn(lastChecks); }
const checksChanged = () => { for (const fn of mapListeners) fn(lastChecks); };

// ---- the file list ----------------------------------------------------------------------

function renderList() {
  const f = store.facts.files;
  const list = $('files-body');
  list.textContent = '';
  if (!f) return;
  $('files-dir').textContent = f.dir ? `in ${f.dir}` : '';
  if (!f.files.length) list.append(el('li', { class: 'muted small', text: 'The folder holds no file yet.' }));
  for (const file of f.files) {
    const kindText = { config: 'config', rules: 'rules', hex: 'hex' }[file.kind] || 'other';
    const tooBig = file.kind !== 'hex' && file.size > MAX_BYTES;
    const button = el('button', {
      type: 'button',
      'aria-label': `${file.kind === 'hex' ? 'Use' : 'Open'} ${file.name}, ${kindText}, ${humanSize(file.size)}${tooBig ? ', too large to edit here' : ''}`,
      title: file.kind === 'hex' ? 'Pick it for the firmware update' : tooBig ? 'Too large to edit here: the editor takes files up to 1 MiB' : 'Open it in the editor',
    }, el('span', { class: `kind ${file.kind}`, text: kindText }), el('span', { class: 'fname', text: file.name }),
    el('span', { class: 'size', text: humanSize(file.size) }));
    button.addEventListener('click', () => openFile(file));
    const item = el('li', {}, button);
    // A name that no command line can carry is listed, with why it cannot be used.
    if (file.unusable) item.append(el('p', { class: 'muted small', text: `Cannot be ${file.kind === 'hex' ? 'used for an update' : 'loaded'}: ${file.unusable}.` }));
    list.append(item);
  }
}

async function openFile(f) {
  if (f.kind === 'hex') { pickHex(f.name); return; }
  if (f.size > MAX_BYTES) { refuse(f.name, f.size); return; }
  await openDoc(f.name);
}

// A file too large for the editor: said in the editor's place, and no other file is left
// active there to take the keys meant for this one.
function refuse(name, size) {
  activate(null);
  const text = `${name} is too large to edit here (${humanSize(size)}): the editor takes files up to 1 MiB.`;
  $('doc-info').textContent = text;
  notice('open', text);
}

export async function openDoc(name) {
  if (docs.has(name)) { activate(docs.get(name)); return docs.get(name); }
  const r = await api('GET', `/api/file?name=${encodeURIComponent(name)}`, undefined, { kind: 'open' });
  if (!r.ok) return null;
  const saved = typeof r.data === 'string' ? r.data : '';
  if (saved.length > MAX_BYTES) { refuse(name, saved.length); return null; }
  const draft = readDraft(dir(), name);
  const doc = { name, kind: kindOf(name), text: draft ? draft.text : saved, saved, check: null, marks: null, timer: 0, seq: 0, scrollTop: 0 };
  docs.set(name, doc);
  activate(doc);
  if (draft) {
    notice('open', draft.base === saved
      ? `${name}: your unsaved changes are back. Save them, or close the file to drop them.`
      : `${name}: your unsaved changes are back, but the file was changed on disk since; saving replaces that version.`, { info: draft.base === saved });
  }
  scheduleCheck(doc, 0);
  return doc;
}

// ---- open files -------------------------------------------------------------------------

function renderDocTabs() {
  const bar = $('doc-tabs');
  bar.textContent = '';
  for (const d of docs.values()) {
    const cls = [isDirty(d) ? 'dirty' : '', d.check ? (d.check.ok ? 'good' : 'bad') : ''].join(' ').trim();
    const b = el('button', { type: 'button', role: 'tab', class: cls, 'aria-selected': String(d === current), 'aria-controls': 'text' }, d.name);
    b.addEventListener('click', () => activate(d));
    bar.append(b);
  }
}

function activate(doc) {
  if (current) current.scrollTop = editor.scrollTop;
  current = doc;
  editor.open(doc ? doc.text : null, { marks: doc ? doc.marks : null, scrollTop: doc ? doc.scrollTop : 0 });
  $('doc-info').textContent = doc
    ? `${doc.name} · ${doc.kind === 'config' ? 'Configuration' : doc.kind === 'rules' ? 'Rules' : 'not checked'}`
    : 'Open a file from the list, or create one. The editor takes files up to 1 MiB.';
  renderDocTabs();
  renderCheck();
  updateButtons();
}

export function updateButtons() {
  const doc = current;
  const s = store.facts.session;
  $('save-btn').disabled = !doc || !isDirty(doc);
  $('close-btn').disabled = !doc;
  const busy = s && s.busy ? `Wait until ${s.busy} has ended.` : '';
  const load = $('load-btn');
  const listed = doc && store.facts.files ? store.facts.files.files.find((f) => f.name === doc.name) : null;
  if (!doc || !checked(doc.kind)) gate(load, 'Only Configuration and Rules files load.');
  else if (listed && listed.unusable) gate(load, `It cannot be loaded: ${listed.unusable}.`);
  else gate(load, busy);
  load.textContent = doc && isDirty(doc) ? 'Save and load into orvhost' : 'Load into orvhost';
}

function typed(text) {
  const doc = current;
  if (!doc) return;
  const wasDirty = isDirty(doc);
  doc.text = text;
  doc.marks = editor.marks;
  if (wasDirty !== isDirty(doc)) renderDocTabs();
  updateButtons();
  scheduleCheck(doc, 250);
  // The draft is written once typing pauses: a megabyte per key would cost more than the key.
  clearTimeout(doc.draftTimer);
  doc.draftTimer = setTimeout(() => saveDraft(dir(), doc.name, doc.saved, doc.text), 400);
}

// Moving the cursor onto a rule's line shows that rule on the map.
function lineChanged(n) {
  const doc = current;
  if (!doc || doc.kind !== 'rules' || !doc.check || !window.OrvMap || typeof window.OrvMap.highlight !== 'function') return;
  const rule = (doc.check.rules || []).find((r) => r.source_line === n);
  try { window.OrvMap.highlight(rule ? rule.number : null); } catch (e) { console.error(e); }
}

export function goToLine(n) { if (current) editor.goToLine(n); }

// ---- checking ---------------------------------------------------------------------------

function scheduleCheck(doc, delay) {
  if (!checked(doc.kind)) return;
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
  doc.marks = marksOf(r.data, plain);
  lastChecks[doc.kind] = r.data;
  if (doc === current) { editor.setMarks(doc.marks); renderCheck(); }
  renderDocTabs();
  checksChanged();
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
  if (!checked(doc.kind)) { summary.textContent = 'This file is neither a Configuration nor a Rules file: it is not checked.'; return; }
  const c = doc.check;
  if (!c) { summary.textContent = 'Checking…'; return; }
  const what = doc.kind === 'config' ? 'Configuration' : 'Rules';
  if (c.ok) {
    summary.className = 'check-summary ok';
    const n = (c.rules || []).length;
    summary.textContent = doc.kind === 'rules'
      ? `${what} accepted: ${n} rule${n === 1 ? '' : 's'}, implicit action ${c.implicit || 'not set'}.`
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
      el('div', { class: 'table-scroll' }, el('table', { class: 'grid', 'aria-label': 'Configuration record' },
        el('thead', {}, el('tr', {}, el('th', { scope: 'col', text: 'Field' }), el('th', { scope: 'col', text: 'Value' }), el('th', { scope: 'col', text: 'On the wire' }))), tb)));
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
      el('div', { class: 'table-scroll' }, el('table', { class: 'grid', 'aria-label': 'Rule table' },
        el('thead', {}, el('tr', {}, el('th', { scope: 'col', text: '#' }), el('th', { scope: 'col', text: 'Rule' }), el('th', { scope: 'col', text: 'Kind' }), el('th', { scope: 'col', text: 'Action' }), el('th', { scope: 'col', text: 'Line' }))), tb)),
      el('p', { class: 'small', text: `Implicit action: ${c.implicit || 'not set'}.` }));
  }
  if (c.console || c.display) {
    $('check-raw').hidden = false;
    $('check-console').textContent = plain(c.console);
    $('check-display').textContent = plain(c.display);
    $('check-display').hidden = !c.display;
  }
}

// ---- saving, loading, closing, creating -------------------------------------------------

async function saveDoc(doc) {
  if (!doc) return false;
  const text = doc.text;
  const r = await api('PUT', `/api/file?name=${encodeURIComponent(doc.name)}`, text, { raw: true, kind: 'save' });
  if (!r.ok) return false;
  doc.saved = text;
  clearTimeout(doc.draftTimer);
  if (doc.text === text) dropDraft(dir(), doc.name);
  else saveDraft(dir(), doc.name, doc.saved, doc.text);
  renderDocTabs();
  updateButtons();
  notice('save', `${doc.name} saved.`, { info: true });
  loadFiles();
  return true;
}

function closeDoc() {
  const doc = current;
  if (!doc) return;
  if (isDirty(doc) && !confirm(`${doc.name} has changes that are not saved. Close it anyway?`)) return;
  clearTimeout(doc.timer);
  clearTimeout(doc.draftTimer);
  dropDraft(dir(), doc.name);
  docs.delete(doc.name);
  const next = [...docs.values()].pop() || null;
  current = null;
  activate(next);
}

async function create(e) {
  e.preventDefault();
  const name = $('new-name').value.trim();
  if (!name) return;
  const r = await api('PUT', `/api/file?name=${encodeURIComponent(name)}&create=1`, '', { raw: true, kind: 'create' });
  if (!r.ok) return;
  $('new-name').value = '';
  await loadFiles();
  await openDoc(name);
  $('text').focus();
}

// Opens the files whose unsaved edits the browser kept, as they were left.
export async function restoreDrafts() {
  for (const name of draftNames(dir())) if (!docs.has(name)) await openDoc(name);
}

// The rules file whose last check the map shows, selected at its line.
export function selectRuleLine(sourceLine) {
  const doc = [...docs.values()].find((d) => d.kind === 'rules' && d.check === lastChecks.rules);
  if (!doc) return;
  if (doc !== current) activate(doc);
  showView('files');
  goToLine(sourceLine);
}

// The editor as the map's drawing tools (draw.js) see it: the files the map shows, their
// text, the line the cursor is on, and a way to put new text in and have it checked.
export const drawingBridge = {
  doc: (kind) => [...docs.values()].find((d) => d.kind === kind && d.check === lastChecks[kind])
    || (current && current.kind === kind ? current : [...docs.values()].find((d) => d.kind === kind)) || null,
  current: () => current,
  // Whether the last check's values are those of the text as it stands.
  checked: (doc) => doc.checkedText === doc.text,
  // A cursor still at the very start is where the file opened, not a place the operator
  // chose: a drawing then goes to the end.
  cursorLine: (doc) => (doc === current && editor.caret.start > 0 ? lineAt(editor.starts, editor.caret.start) : 0),
  // `delay` lets a drag in progress check only when it pauses.
  setText(doc, text, line, delay) {
    const wasDirty = isDirty(doc);
    doc.text = text;
    if (doc === current) editor.replaceText(text, line);
    if (wasDirty !== isDirty(doc)) renderDocTabs();
    updateButtons();
    scheduleCheck(doc, delay || 0);
    clearTimeout(doc.draftTimer);
    doc.draftTimer = setTimeout(() => saveDraft(dir(), doc.name, doc.saved, doc.text), 400);
  },
};

export function initFiles() {
  editor = new Editor({ textarea: $('text'), gutter: $('gutter'), backdrop: $('backdrop') });
  editor.onInput = typed;
  editor.onLine = lineChanged;
  $('text').addEventListener('keydown', (e) => {
    if ((e.ctrlKey || e.metaKey) && e.key.toLowerCase() === 's') { e.preventDefault(); saveDoc(current); }
  });
  $('save-btn').addEventListener('click', () => saveDoc(current));
  $('load-btn').addEventListener('click', async () => {
    const doc = current;
    if (!doc) return;
    if (isDirty(doc) && !(await saveDoc(doc))) return;
    await operation('/api/load', { config: doc.kind === 'config' ? doc.name : null, rules: doc.kind === 'rules' ? doc.name : null });
  });
  $('close-btn').addEventListener('click', closeDoc);
  $('new-form').addEventListener('submit', create);
  $('files-refresh').addEventListener('click', loadFiles);
  store.on('files', renderList);
  store.on('session', updateButtons);
  // Closing or reloading the tab with unsaved edits asks first (the browser's own prompt).
  // The edits are kept in the browser's storage as well, for when the tab goes anyway.
  window.addEventListener('beforeunload', (e) => {
    const dirty = dirtyDocs();
    if (!dirty.length) return;
    for (const d of dirty) saveDraft(dir(), d.name, d.saved, d.text);
    e.preventDefault();
    e.returnValue = '';
  });
  activate(null);
}

export { activate as showDoc };
