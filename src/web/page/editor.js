// The editor: a textarea over a backdrop that tints the lines the parser spoke about and
// writes its message after the line's text, beside a gutter of line numbers.
//
// The gutter and the backdrop hold only the lines in sight (and a few around them), drawn
// again when the text, the marks, the cursor's line or the scroll position change; nothing
// is built per line of the file. A key in a file of a megabyte costs a scan for its line
// starts and a few dozen small elements, not forty thousand of them.

export const MAX_BYTES = 1024 * 1024; // the largest file the editor takes
const OVERSCAN = 3; // lines drawn beyond each edge, so a fast scroll shows no gap

// The offset at which each line starts; line n (1-based) starts at starts[n - 1].
export function lineStarts(text) {
  const starts = [0];
  for (let i = text.indexOf('\n'); i !== -1; i = text.indexOf('\n', i + 1)) starts.push(i + 1);
  return starts;
}

// The 1-based line holding `offset`, by bisection of the line starts.
export function lineAt(starts, offset) {
  let lo = 0, hi = starts.length - 1;
  while (lo < hi) {
    const mid = (lo + hi + 1) >> 1;
    if (starts[mid] <= offset) lo = mid; else hi = mid - 1;
  }
  return lo + 1;
}

// The marks of a check: messages, hints and rules by the line they name.
export function marksOf(check, plain = (s) => String(s ?? '')) {
  const errs = new Map(), hints = new Map(), rules = new Map();
  if (check) {
    for (const m of check.messages || []) if (m.line) errs.set(m.line, plain(m.text).trim());
    for (const h of check.hints || []) {
      if (!h.line) continue;
      const t = plain(h.text).trim();
      hints.set(h.line, hints.has(h.line) ? `${hints.get(h.line)} · ${t}` : t);
    }
    for (const r of check.rules || []) if (r.source_line) rules.set(r.source_line, r.number);
  }
  return { errs, hints, rules };
}

// Marks follow an edit that added (delta > 0) or removed (delta < 0) lines, with the cursor
// now on line `at`: lines below the edit move by delta, marks on removed lines go. The next
// check puts every mark where the parser says; until then they stay by their lines.
export function shiftMarks(marks, at, delta) {
  if (!delta) return marks;
  const from = at - delta; // the last line, in the old numbering, that stays where it was
  const move = (map) => {
    const out = new Map();
    for (const [line, v] of map) {
      if (line <= Math.min(from, at)) out.set(line, v);
      else if (line > from) out.set(line + delta, v);
    }
    return out;
  };
  return { errs: move(marks.errs), hints: move(marks.hints), rules: move(marks.rules) };
}

export class Editor {
  constructor({ textarea, gutter, backdrop, lineHeight = 20, pad = 8 }) {
    this.ta = textarea;
    this.gutter = gutter;
    this.backdrop = backdrop;
    this.LINE = lineHeight;
    this.PAD = pad;
    this.gLines = document.createElement('div');
    this.gLines.className = 'lines';
    this.bLines = document.createElement('div');
    this.bLines.className = 'lines';
    gutter.textContent = '';
    backdrop.textContent = '';
    gutter.append(this.gLines);
    backdrop.append(this.bLines);
    this.text = '';
    this.starts = [0];
    this.marks = marksOf(null);
    this.curLine = 0;
    this.digits = 0;
    this.onInput = null;   // (text) after every change by the operator
    this.onLine = null;    // (line) when the cursor moves to another line
    this.frame = 0;

    textarea.addEventListener('input', () => this.changed());
    textarea.addEventListener('scroll', () => this.draw());
    for (const ev of ['keyup', 'click', 'focus', 'select']) textarea.addEventListener(ev, () => this.cursorMoved());
    if (typeof ResizeObserver === 'function') new ResizeObserver(() => this.draw()).observe(textarea);
  }

  // Shows `text` (another file, or none when null) with its marks and scroll position.
  open(text, { marks = null, scrollTop = 0 } = {}) {
    this.ta.disabled = text === null;
    this.ta.value = text ?? '';
    this.text = this.ta.value;
    this.starts = lineStarts(this.text);
    this.marks = marks || marksOf(null);
    this.curLine = 0;
    this.ta.scrollTop = scrollTop;
    this.draw();
  }

  setMarks(marks) {
    this.marks = marks;
    this.draw();
  }

  changed() {
    const before = this.starts.length;
    this.text = this.ta.value;
    this.starts = lineStarts(this.text);
    const at = lineAt(this.starts, this.ta.selectionStart);
    this.marks = shiftMarks(this.marks, at, this.starts.length - before);
    this.curLine = at;
    this.draw();
    if (this.onInput) this.onInput(this.text);
  }

  cursorMoved() {
    const n = lineAt(this.starts, this.ta.selectionStart);
    if (n === this.curLine) return;
    this.curLine = n;
    this.draw();
    if (this.onLine) this.onLine(n);
  }

  cursorLine() { return lineAt(this.starts, this.ta.selectionStart); }

  goToLine(n) {
    if (!n || this.ta.disabled) return;
    const i = Math.min(n, this.starts.length) - 1;
    const start = this.starts[i];
    const end = i + 1 < this.starts.length ? this.starts[i + 1] - 1 : this.text.length;
    this.ta.focus();
    this.ta.setSelectionRange(start, end);
    this.ta.scrollTop = Math.max(0, (n - 1) * this.LINE - this.ta.clientHeight / 3);
    this.cursorMoved();
    this.draw();
  }

  // The lines in sight, drawn into the gutter and the backdrop at the textarea's scroll.
  draw() {
    const { ta, LINE, PAD } = this;
    const count = this.starts.length;
    const digits = String(count).length;
    if (digits !== this.digits) {
      this.digits = digits;
      this.gutter.style.minWidth = `calc(${Math.max(3, digits)}ch + 14px)`;
    }
    const first = Math.max(0, Math.floor((ta.scrollTop - PAD) / LINE) - OVERSCAN);
    const last = Math.min(count, Math.ceil((ta.scrollTop + ta.clientHeight) / LINE) + OVERSCAN);
    const g = document.createDocumentFragment();
    const b = document.createDocumentFragment();
    const { errs, hints, rules } = this.marks;
    const cur = this.ta.disabled ? 0 : this.curLine;
    for (let i = first; i < last; i++) {
      const n = i + 1;
      const gd = document.createElement('div');
      gd.textContent = String(n);
      const bd = document.createElement('div');
      let msg = null;
      if (errs.has(n)) {
        gd.className = 'g-err';
        bd.className = 'l-err';
        msg = errs.get(n);
      } else if (hints.has(n)) {
        gd.className = 'g-hint';
        bd.className = 'l-hint';
        msg = `hint: ${hints.get(n)}`;
      } else if (rules.has(n)) {
        gd.className = 'g-rule';
        gd.title = `rule ${rules.get(n)}`;
      }
      if (n === cur && !bd.className) bd.className = 'l-cur';
      if (msg !== null) {
        // The line's own text, invisible, puts the message after its end.
        const end = n < count ? this.starts[n] - 1 : this.text.length;
        const span = document.createElement('span');
        span.className = 'msg';
        span.textContent = msg;
        bd.append(this.text.slice(this.starts[i], end), span);
      }
      g.append(gd);
      b.append(bd);
    }
    this.gLines.replaceChildren(g);
    this.bLines.replaceChildren(b);
    const y = PAD + first * LINE - ta.scrollTop;
    this.gLines.style.transform = `translateY(${y}px)`;
    this.bLines.style.transform = `translate(${-ta.scrollLeft}px, ${y}px)`;
    this.bLines.style.minWidth = `${ta.clientWidth + ta.scrollLeft}px`;
    this.gLines.dataset.first = String(first + 1);
  }
}
