// The device session's questions, as a dialog in the words the session asked them.
import { $, plain } from './util.js';
import { api } from './api.js';
import { store } from './store.js';
import { warningFor } from './view-device.js';

let askShown = null;

// The session tells each question whole, with its kind: the dialog shows its words without
// the bells and the blank lines around them.
export function questionText(q) {
  return plain(q.text).replace(/^\n+/, '').replace(/\s+$/, '');
}

// A yes/no question shows its two answers; the Enter request has one.
export const isYesNo = (q) => q.kind === 'yesno';

function render() {
  const s = store.facts.session;
  const ask = $('ask');
  const q = store.facts.link === 'up' || store.facts.link === 'connecting' ? s && s.question : null;
  if (!q) {
    askShown = null;
    if (ask.open) ask.close();
    return;
  }
  const text = questionText(q);
  const warning = s.busy === 'firmware' ? warningFor(s, $('fw-port').value) : '';
  const full = warning ? `${warning}\n\n${text}` : text;
  if (askShown === q.text && ask.open) {
    if ($('ask-text').textContent !== full) $('ask-text').textContent = full;
    return;
  }
  askShown = q.text;
  $('ask-text').textContent = full;
  const yesNo = isYesNo(q);
  $('ask-yes').hidden = !yesNo;
  $('ask-no').hidden = !yesNo;
  $('ask-continue').hidden = yesNo;
  if (!ask.open) ask.showModal();
  (yesNo ? $('ask-no') : $('ask-continue')).focus();
}

async function answer(text) {
  askShown = null;
  if ($('ask').open) $('ask').close();
  await api('POST', '/api/answer', { text }, { kind: 'answer' });
}

export function initAsk() {
  $('ask-yes').addEventListener('click', () => answer('y'));
  $('ask-no').addEventListener('click', () => answer('n'));
  $('ask-continue').addEventListener('click', () => answer(''));
  // Escape means no; the Enter request cannot be skipped, only answered.
  $('ask').addEventListener('cancel', (e) => {
    e.preventDefault();
    if (!$('ask-no').hidden) answer('n');
  });
  store.on('session', render);
  store.on('link', render);
}
