// Requests to the server, and the one place that listens to its event stream.
//
// The stream (/api/events) is how the page learns every fact about the session: the state,
// the console text and the trace go into the store and nowhere else. When the stream breaks
// the page says so and disables its controls (see app.js), and tries again by itself until
// the server answers; a server started again has a new token, which this tab does not hold,
// and the page then says to open the new address.
import { store } from './store.js';
import { notice } from './notice.js';

// One request. Answers {ok, status, data}; a refusal becomes a notice of `kind` unless the
// caller handles it (quiet), and a success clears what that kind showed before.
export async function api(method, path, body, { raw = false, quiet = false, kind = 'request' } = {}) {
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
    if (!quiet) notice(kind, 'The orvhost server does not answer. Is it still running?');
    return { ok: false, status: 0, data: null };
  }
  const type = res.headers.get('Content-Type') || '';
  let data = null;
  if (type.includes('json')) {
    try { data = await res.json(); } catch (e) { data = null; }
  } else {
    data = await res.text();
  }
  if (!quiet) {
    if (res.ok) notice(kind, '');
    else notice(kind, refusal(res.status, data, res.statusText));
  }
  return { ok: res.ok, status: res.status, data };
}

export function refusal(status, data, statusText = '') {
  let why = data && data.error ? data.error : `${status} ${statusText}`.trim();
  if (status === 403) why += ': open the workbench again from the address that orvhost printed (it holds the token).';
  return why;
}

// ---- the event stream -----------------------------------------------------------------

const RETRY_MS = 2000;
let stream = null;
let retry = 0;

function handle(type, data) {
  switch (type) {
    // A state event holds the members that changed; a stream's first one holds them all.
    case 'state': store.setSession(Object.assign({}, store.facts.session, JSON.parse(data))); break;
    case 'console': {
      const d = JSON.parse(data);
      store.consoleWrite(d.text || '', !!d.reset);
      break;
    }
    // A trace line comes as a JSON string (it may hold any byte the port saw).
    case 'trace': {
      let line = data;
      if (line.startsWith('"')) { try { line = JSON.parse(line); } catch (e) { /* shown as sent */ } }
      store.traceAdd(line);
      break;
    }
    default: break;
  }
}

export function connectEvents() {
  clearTimeout(retry);
  if (stream) stream.close();
  const es = new EventSource('/api/events');
  stream = es;
  es.addEventListener('open', () => {
    if (stream !== es) return;
    // The server replays the trace's tail and the whole console on every (re)connect, and
    // the state comes with them.
    store.traceReset();
    store.setLink('up');
  });
  es.addEventListener('error', () => {
    if (stream !== es) return;
    // The browser retries a broken stream itself, but gives up for good on an answer that
    // is not a stream (a refusal, or a server that is not there at all on some browsers):
    // from then on the page retries, and asks the state why.
    if (es.readyState === EventSource.CLOSED) {
      es.close();
      stream = null;
      retry = setTimeout(probe, RETRY_MS);
    }
    if (store.facts.link !== 'refused') store.setLink('down');
  });
  for (const type of ['state', 'console', 'trace']) {
    es.addEventListener(type, (e) => {
      if (stream !== es) return;
      // One event the page cannot read must not stop the ones after it.
      try { handle(type, e.data); } catch (err) { console.error(err); }
    });
  }
}

async function probe() {
  const r = await api('GET', '/api/state', undefined, { quiet: true });
  if (r.ok) { connectEvents(); return; }
  store.setLink(r.status === 403 ? 'refused' : 'down');
  retry = setTimeout(probe, RETRY_MS);
}

// The first state, before the stream: the page can draw the session at once.
export async function loadState() {
  const r = await api('GET', '/api/state', undefined, { quiet: true });
  if (r.ok && r.data) store.setSession(r.data);
  else if (r.status === 403) store.setLink('refused');
  return r.ok;
}

export async function loadFiles() {
  const r = await api('GET', '/api/files', undefined, { kind: 'files' });
  if (r.ok && r.data) {
    const files = (r.data.files || []).slice().sort((a, b) => a.name.localeCompare(b.name));
    store.setFiles({ dir: r.data.dir, files });
  }
  return r.ok;
}

export async function loadPorts() {
  const r = await api('GET', '/api/ports', undefined, { kind: 'ports' });
  store.setPorts({ ok: r.ok, ports: r.ok && r.data && r.data.ports ? r.data.ports : [] });
}

// Starts an operation; its course and end come through the stream.
export async function operation(path, body) {
  const r = await api('POST', path, body, { kind: 'operation' });
  return r.ok;
}
