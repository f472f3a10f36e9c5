// The Console and Trace views: the console's text as a terminal shows it, and the wire trace.
import { $ } from './util.js';
import { store, TRACE_KEEP } from './store.js';
import { notice } from './notice.js';
import { onShown } from './tabs.js';
import { TermView } from './terminal.js';

async function copyText(text, what) {
  try {
    await navigator.clipboard.writeText(text);
    notice('copy', `${what} copied.`, { info: true });
  } catch (e) {
    notice('copy', `${what} could not be copied here: select the text and copy it with the keyboard.`);
  }
}

let traceQueued = false;
function traceFlush() {
  traceQueued = false;
  const lines = store.facts.trace.slice(-TRACE_KEEP);
  const node = $('trace');
  node.textContent = lines.join('\n');
  $('trace-count').textContent = lines.length ? `${lines.length} line${lines.length === 1 ? '' : 's'}` : '';
  if ($('trace-follow').checked) node.scrollTop = node.scrollHeight;
}

export function initConsole() {
  const term = new TermView($('console'), store.facts.console);
  store.on('console', (facts, d) => term.changed(d && d.reset));
  onShown('console', () => term.scrollToEnd());
  $('console-copy').addEventListener('click', () => copyText(store.facts.console.text(), 'Console text'));

  store.on('trace', () => {
    if (traceQueued) return;
    traceQueued = true;
    requestAnimationFrame(traceFlush);
  });
  onShown('trace', () => { if ($('trace-follow').checked) $('trace').scrollTop = $('trace').scrollHeight; });
  $('trace-copy').addEventListener('click', () => copyText(store.facts.trace.slice(-TRACE_KEEP).join('\n') + '\n', 'Trace'));
}
