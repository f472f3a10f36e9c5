// The header: the session's status, which every view keeps in sight, and whether the server
// can be reached at all.
import { $ } from './util.js';
import { store } from './store.js';

export const LINK_TEXT = {
  connecting: '',
  up: '',
  down: 'The orvhost server is not answering: every control is off until it is back. Trying again…',
  refused: 'The orvhost server no longer knows this tab (it was started again): open the workbench from the address it printed.',
};

// The status words for a session state (null before the first one came).
export function statusOf(s) {
  if (!s) return { conn: 'Not connected', on: false, port: '–', rate: '–', version: '–', loaded: '–', busy: '' };
  const loaded = s.loaded || {};
  return {
    conn: s.connected ? 'Connected' : 'Not connected',
    on: !!s.connected,
    port: s.port || '–',
    // The rate of the open line: before a connection there is none (the session's record
    // starts at 19200, while a connect without a rate takes the configuration's default).
    rate: s.connected && s.rate ? String(s.rate) : '–',
    version: s.version || '–',
    loaded: [loaded.config, loaded.rules].filter(Boolean).join(', ') || 'nothing',
    busy: s.busy ? `Running: ${s.busy}` : '',
  };
}

function render() {
  const link = store.facts.link;
  const away = link === 'down' || link === 'refused';
  // While the server is away nothing on the page is known to be true any longer.
  const st = statusOf(away ? null : store.facts.session);
  const conn = $('st-conn');
  conn.textContent = away ? 'Unknown' : st.conn;
  conn.dataset.on = String(st.on);
  $('st-port').textContent = st.port;
  $('st-rate').textContent = st.rate;
  $('st-version').textContent = st.version;
  $('st-loaded').textContent = st.loaded;
  $('st-busy').hidden = !st.busy;
  $('st-busy').textContent = st.busy;
  const lost = $('st-link');
  lost.hidden = !away;
  lost.textContent = away ? (link === 'refused' ? 'Server restarted' : 'Server unreachable: reconnecting…') : '';
  const band = $('link-band');
  band.hidden = !away;
  band.textContent = LINK_TEXT[link] || '';
  // One switch for every control of every view: a fieldset that is disabled disables them all.
  $('controls').disabled = away;
  const s = store.facts.session;
  $('loaded-text').textContent = s
    ? `Configuration: ${(s.loaded || {}).config || 'none (the defaults)'}. Rules: ${(s.loaded || {}).rules || 'none'}.`
    : 'Nothing loaded yet.';
  $('console-session').textContent = s && s.session ? `session ${s.session}` : '';
}

export function initHeader() {
  store.on('session', render);
  store.on('link', render);
  render();
}
