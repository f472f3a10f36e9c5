// The Ports view: the ports the system lists, connecting at a rate, changing the rate.
import { $, el, gate } from './util.js';
import { loadPorts, operation } from './api.js';
import { store } from './store.js';
import { choosePortForUpdate } from './view-device.js';

export function choosePort(port) {
  $('connect-port').value = port;
  choosePortForUpdate(port);
  for (const r of document.querySelectorAll('input[name="port-choice"]')) {
    r.checked = r.value === port;
    r.closest('tr').classList.toggle('sel', r.checked);
  }
}

function renderPorts() {
  const body = $('ports-body');
  const p = store.facts.ports;
  body.textContent = '';
  if (!p) { body.append(el('tr', {}, el('td', { colspan: 4, class: 'muted', text: 'Looking for ports…' }))); return; }
  if (!p.ports.length) {
    body.append(el('tr', {}, el('td', { colspan: 4, class: 'muted', text: p.ok ? 'No serial port found. You can still type a port below.' : 'The port list is not available.' })));
    return;
  }
  for (const port of p.ports) {
    const id = `port-${port.port.replace(/[^A-Za-z0-9]/g, '_')}`;
    const radio = el('input', { type: 'radio', name: 'port-choice', id, value: port.port, 'aria-label': `Use ${port.name}` });
    radio.checked = $('connect-port').value === port.port;
    radio.addEventListener('change', () => choosePort(port.port));
    const row = el('tr', { class: radio.checked ? 'clickable sel' : 'clickable' },
      el('td', {}, radio),
      el('td', {}, el('label', { for: id, text: port.name })),
      el('td', { class: 'mono', text: port.line }),
      el('td', { text: port.latency_ms === null || port.latency_ms === undefined ? '–' : `${port.latency_ms} ms` }));
    row.addEventListener('click', (e) => { if (e.target !== radio) { radio.checked = true; choosePort(port.port); } });
    body.append(row);
  }
  // With nothing chosen yet, the first port is the likely one.
  if (!$('connect-port').value) choosePort(p.ports[0].port);
}

function render() {
  const s = store.facts.session;
  if (!s) return;
  const running = s.busy ? `Wait until ${s.busy} has ended.` : '';
  gate($('connect-btn'), running || (s.connected ? 'Already connected: disconnect first.' : ''));
  gate($('disconnect-btn'), running || (s.connected ? '' : 'Not connected.'));
  gate($('baud-btn'), running || (s.connected ? '' : 'Connect first.'));
}

export function initPorts() {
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
  $('ports-refresh').addEventListener('click', loadPorts);
  store.on('ports', renderPorts);
  store.on('session', render);
}
