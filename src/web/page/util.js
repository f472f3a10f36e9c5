// Small helpers every module of the page uses. The pure ones (no document needed) are also
// loaded by node's test runner.

export const $ = (id) => document.getElementById(id);

export function el(tag, attrs, ...children) {
  const node = document.createElement(tag);
  for (const [k, v] of Object.entries(attrs || {})) {
    if (v === null || v === undefined || v === false) continue;
    if (k === 'class') node.className = v;
    else if (k === 'text') node.textContent = v;
    else if (k.startsWith('on')) node.addEventListener(k.slice(2), v);
    else node.setAttribute(k, v === true ? '' : String(v));
  }
  for (const c of children) {
    if (c === null || c === undefined) continue;
    node.append(c instanceof Node ? c : document.createTextNode(String(c)));
  }
  return node;
}

// Console text carries bells; on a page they are noise, so they go.
export const plain = (s) => String(s ?? '').replace(/\x07/g, '');

export function humanSize(n) {
  if (n < 1024) return `${n} B`;
  if (n < 1024 * 1024) return `${(n / 1024).toFixed(1)} kB`;
  return `${(n / 1024 / 1024).toFixed(1)} MB`;
}

// The kind of a file by its name, as the server lists it.
export function kindOf(name) {
  const m = /\.([^.]*)$/.exec(String(name).toLowerCase());
  const ext = m ? m[1] : '';
  if (ext === 'cfg' || ext === 'conf') return 'config';
  if (ext === 'rul' || ext === 'rules') return 'rules';
  if (ext === 'hex') return 'hex';
  return 'other';
}

// A button of an operation the console would refuse now is disabled, and says why.
export function gate(button, why) {
  button.disabled = !!why;
  if (why) button.title = why; else button.removeAttribute('title');
}
