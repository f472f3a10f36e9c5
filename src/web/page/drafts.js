// Unsaved edits kept in the browser's storage, per folder and file, so that they outlive a
// reload, a closed tab and a restart of the session or of the server on the same address.
// A draft remembers the saved text it started from: when the file on disk has changed since,
// the draft is still offered, and the page says the file changed under it.

const PREFIX = 'orvhost.draft.';

export const draftKey = (dir, name) => `${PREFIX}${dir || ''}/${name}`;

function storage() {
  try { return window.localStorage; } catch (e) { return null; }
}

export function saveDraft(dir, name, base, text) {
  const s = storage();
  if (!s) return false;
  try {
    if (text === base) s.removeItem(draftKey(dir, name));
    else s.setItem(draftKey(dir, name), JSON.stringify({ base, text }));
    return true;
  } catch (e) {
    return false; // over the browser's quota: the edit stays in the tab only
  }
}

export function dropDraft(dir, name) {
  const s = storage();
  if (s) s.removeItem(draftKey(dir, name));
}

// The names of the files of `dir` that have drafts.
export function draftNames(dir) {
  const s = storage();
  if (!s) return [];
  const head = draftKey(dir, '');
  const names = [];
  for (let i = 0; i < s.length; i++) {
    const k = s.key(i);
    if (k && k.startsWith(head)) names.push(k.slice(head.length));
  }
  return names.sort();
}

export function readDraft(dir, name) {
  const s = storage();
  if (!s) return null;
  try {
    const d = JSON.parse(s.getItem(draftKey(dir, name)) || 'null');
    return d && typeof d.text === 'string' && typeof d.base === 'string' ? d : null;
  } catch (e) {
    return null;
  }
}
