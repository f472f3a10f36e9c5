// The device session's questions, as a dialog in the console's own words.
import { $, plain } from './util.js';
import { api } from './api.js';
import { store } from './store.js';
import { warningFor } from './view-device.js';

let askShown = null;
let answeredAt = 0; // console length when the last answer was sent

// The session names only the question's last line; the console holds the whole of what the
// command printed before it (the warnings), which the dialog shows in full: from the
// command's own line, or from the previous answer in the same command, to the end.
export function questionText(consoleText, q, answeredAtLength = 0) {
  const t = consoleText;
  const tail = plain(q).replace(/^\n+/, '');
  let from = t.lastIndexOf('\nCommand> ');
  from = from < 0 ? 0 : t.indexOf('\n', from + 1) + 1;
  if (answeredAtLength > from && answeredAtLength <= t.length) {
    const nl = t.indexOf('\n', answeredAtLength);
    if (nl >= 0) from = Math.max(from, nl + 1);
  }
  const context = plain(t.slice(from)).replace(/^\n+/, '').replace(/\s+$/, '');
  return context && context.endsWith(tail.replace(/\s+$/, '')) ? context : tail;
}

// A yes/no question shows its two answers; the Enter request has one.
export const isYesNo = (q) => /\(yes\|no\)|\(n or y\)|\[no\]|\[n\]/i.test(String(q));

function render() {
  const s = store.facts.session;
  const ask = $('ask');
  const q = store.facts.link === 'up' || store.facts.link === 'connecting' ? s && s.question : null;
  if (!q) {
    askShown = null;
    if (ask.open) ask.close();
    return;
  }
  const text = questionText(store.facts.console.text(), q, answeredAt);
  const warning = s.busy === 'firmware' ? warningFor(s, $('fw-port').value) : '';
  const full = warning ? `${warning}\n\n${text}` : text;
  if (askShown === q && ask.open) {
    if ($('ask-text').textContent !== full) $('ask-text').textContent = full;
    return;
  }
  askShown = q;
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
  answeredAt = store.facts.console.text().length;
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
  store.on('console', () => { if ($('ask').open) render(); });
}
