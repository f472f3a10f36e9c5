// The views and the address. The address keeps the view shown (#files) and the files loaded
// (?config=NAME&rules=NAME), so that a reload or a bookmark comes back to both; the view named
// in the address wins over the view the files would otherwise show.
import { $ } from './util.js';
import { clearNotice } from './notice.js';

export const VIEWS = ['ports', 'files', 'device', 'console', 'trace', 'map'];

// The view the address names, or null ('#device' -> 'device').
export function viewOfHash(hash) {
  const name = String(hash || '').replace(/^#/, '');
  return VIEWS.includes(name) ? name : null;
}

// The address with the loaded files in its query and the token gone (the session cookie
// carries it once the page has loaded); the view in the hash stays as it is.
export function addressWith(pathname, search, hash, loaded) {
  const q = new URLSearchParams(search);
  q.delete('token');
  if (loaded) {
    if (loaded.config) q.set('config', loaded.config); else q.delete('config');
    if (loaded.rules) q.set('rules', loaded.rules); else q.delete('rules');
  }
  const s = q.toString();
  return `${pathname}${s ? `?${s}` : ''}${hash || ''}`;
}

const shownHooks = new Map(); // view -> functions run when it is shown
export function onShown(view, fn) {
  if (!shownHooks.has(view)) shownHooks.set(view, []);
  shownHooks.get(view).push(fn);
}

let current = null;
export const currentView = () => current;

export function showView(name, { focus = false } = {}) {
  if (!VIEWS.includes(name)) return;
  const changed = current !== name;
  current = name;
  for (const v of VIEWS) {
    const tab = $(`tab-${v}`);
    const on = v === name;
    tab.setAttribute('aria-selected', String(on));
    tab.tabIndex = on ? 0 : -1;
    $(`view-${v}`).hidden = !on;
    if (on && focus) tab.focus();
  }
  if (changed) clearNotice();
  history.replaceState(history.state, '', addressWith(location.pathname, location.search, `#${name}`));
  for (const fn of shownHooks.get(name) || []) fn();
}

export function rememberLoaded(loaded) {
  history.replaceState(history.state, '', addressWith(location.pathname, location.search, location.hash, loaded));
}

export function initTabs() {
  const tabs = VIEWS.map((v) => $(`tab-${v}`));
  tabs.forEach((t, i) => {
    t.addEventListener('click', () => showView(VIEWS[i]));
    t.addEventListener('keydown', (e) => {
      let j = -1;
      if (e.key === 'ArrowRight') j = (i + 1) % tabs.length;
      else if (e.key === 'ArrowLeft') j = (i - 1 + tabs.length) % tabs.length;
      else if (e.key === 'Home') j = 0;
      else if (e.key === 'End') j = tabs.length - 1;
      if (j >= 0) { e.preventDefault(); showView(VIEWS[j], { focus: true }); }
    });
  });
}
