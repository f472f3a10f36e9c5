// The band under the tabs. A notice belongs to a kind of outcome (a save, a create, an
// operation started, a copy...): the next outcome of the same kind replaces it, a success
// included, so a refusal never outlives the attempt that mended it. Information fades by
// itself, and any notice goes when the operator moves to another view, where it is about
// nothing he sees.
import { $ } from './util.js';

let shown = null; // { kind, text, info }
let timer = 0;

function draw() {
  const box = $('notice');
  clearTimeout(timer);
  if (!shown) { box.hidden = true; box.textContent = ''; return; }
  box.textContent = shown.text;
  box.className = shown.info ? 'notice info' : 'notice';
  box.dataset.kind = shown.kind;
  box.hidden = false;
  if (shown.info) timer = setTimeout(() => { shown = null; draw(); }, 5000);
}

// Shows `text` as the latest outcome of `kind`; an empty text clears what `kind` showed.
export function notice(kind, text, { info = false } = {}) {
  if (!text) {
    if (shown && shown.kind === kind) { shown = null; draw(); }
    return;
  }
  shown = { kind, text, info };
  draw();
}

export function clearNotice() { shown = null; draw(); }

export const noticeShown = () => (shown ? { ...shown } : null);
