// orvhost workbench page. Everything the device session does reaches every open tab through
// one event stream (api.js), which fills the store (store.js); each view renders from the
// store, and its buttons only ask the server to start console commands. No library, no build
// step: these are the browser's own modules, and this runs offline.
import { draftNames } from './drafts.js';
import { store } from './store.js';
import { connectEvents, loadState, loadFiles, loadPorts, operation } from './api.js';
import { notice } from './notice.js';
import { initTabs, showView, viewOfHash, rememberLoaded, addressWith } from './tabs.js';
import { initHeader } from './header.js';
import { initPorts, choosePort } from './view-ports.js';
import { initFiles, openDoc, restoreDrafts } from './view-files.js';
import { initDevice } from './view-device.js';
import { initConsole } from './view-console.js';
import { initMap } from './view-map.js';
import { initAsk } from './ask.js';

async function start() {
  const q = new URLSearchParams(location.search);
  const wantConfig = q.get('config');
  const wantRules = q.get('rules');
  // The token is needed once: the session cookie carries it from here on.
  if (q.has('token')) history.replaceState(null, '', addressWith(location.pathname, location.search, location.hash));
  // The view the address names wins; without one, files named in the address show the
  // Files view, and otherwise the page starts on Ports.
  const named = viewOfHash(location.hash);

  initTabs();
  initHeader();
  initPorts();
  initFiles();
  initDevice();
  initConsole();
  initMap();
  initAsk();
  showView(named || (wantConfig || wantRules ? 'files' : 'ports'));

  // The loaded files go into the address, so that a bookmark brings them back.
  store.on('session', (facts, prev) => {
    const s = facts.session;
    if (!prev || JSON.stringify(prev.loaded) !== JSON.stringify(s.loaded)) rememberLoaded(s.loaded || {});
  });

  await loadState();
  // Unsaved edits the browser kept bring the Files view, unless the address names a view.
  const dir = store.facts.session ? store.facts.session.dir : '';
  if (!named && draftNames(dir).length) showView('files');
  connectEvents();
  await Promise.all([loadPorts(), loadFiles()]);
  const s = store.facts.session;
  if (s && s.port) choosePort(s.port.replace(/^COM/, ''));

  // ?config=&rules= open those files and load them, unless the session has them already.
  if (wantConfig || wantRules) {
    if (wantConfig) await openDoc(wantConfig);
    if (wantRules) await openDoc(wantRules);
    const cur = store.facts.session || {};
    const loaded = cur.loaded || {};
    const need = (wantConfig && loaded.config !== wantConfig) || (wantRules && loaded.rules !== wantRules);
    if (need) {
      if (cur.busy) notice('operation', `The address names files to load, but ${cur.busy} is running: load them when it has ended.`);
      else await operation('/api/load', { config: wantConfig || null, rules: wantRules || null });
    }
  }
  await restoreDrafts();
}

start();
