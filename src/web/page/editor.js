// The editor: a textarea over a backdrop that tints the lines the parser spoke about and
// writes its message after the line's text, beside a gutter of line numbers.
//
// The gutter and the backdrop hold only the lines in sight (and a few around them), drawn
// again when the text, the marks, the cursor's line or the scroll position change; nothing
// is built per line of the file.
//
// The textarea holds a window of the file's lines, not all of them: a browser lays out the
// whole of a textarea's text again for every key, which takes 20 to 80 ms for a megabyte. The
// editor's box scrolls over the whole file (the backdrop gives it its size), the textarea sits
// at its window's place in it, and when the view or the cursor comes near the window's edge
// the window moves. A file of up to WINDOW_LINES lines is one window, the whole file, so the
// browser's own undo works on it as always; in a longer file, moving the window starts the
// undo history afresh.

export const MAX_BYTES = 1024 * 1024; // the largest file the editor takes
const OVERSCAN = 3; // lines drawn beyond each edge, so a fast scroll shows no gap
export const WINDOW_LINES = 2000; // lines in the textarea at most
const MARGIN = 300; // the window moves when the view or the cursor comes this close to its edge

// The window of lines [from, to) around `line` (0-based) in a file of `count` lines.
export function windowAround(line, count, size = WINDOW_LINES) {
  if (count <= size) return { from: 0, to: count };
  const from = Math.max(0, Math.min(count - size, Math.round(line - size / 2)));
  return { from, to: from + size };
}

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
  constructor({ textarea, gutter, backdrop, lineHeight = 20, pad = 8, padX = 10 }) {
    this.ta = textarea;
    this.box = textarea.parentNode; // the scrolling box around the backdrop and the textarea
    this.gutter = gutter;
    this.backdrop = backdrop;
    this.LINE = lineHeight;
    this.PAD = pad;
    this.PADX = padX;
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
    this.win = { from: 0, to: 1 };  // the lines in the textarea
    this.winStart = 0;               // the offset of the window's first character
    this.winEnd = 0;                 // the offset just past its last character
    this.widest = 0;                 // the longest line of the window, in columns
    this.charWidth = 0;
    this.marks = marksOf(null);
    this.curLine = 0;
    this.caret = { start: 0, end: 0 }; // the selection in the file, also while the window is elsewhere
    this.digits = 0;
    this.onInput = null;   // (text) after every change by the operator
    this.onLine = null;    // (line) when the cursor moves to another line
    this.frame = 0;

    textarea.addEventListener('input', () => this.changed());
    // The textarea is as large as its text and never scrolls itself; the box does.
    textarea.addEventListener('scroll', () => { textarea.scrollTop = 0; textarea.scrollLeft = 0; });
    this.box.addEventListener('scroll', () => this.scrolled());
    textarea.addEventListener('keydown', (e) => this.keydown(e));
    // The selection is taken from the keys and the mouse that move it; a window moved by the
    // scroll bar leaves it where it was, even though the textarea's own one is then elsewhere.
    for (const ev of ['keyup', 'click']) textarea.addEventListener(ev, () => this.cursorMoved());
    textarea.addEventListener('focus', () => { if (this.caretInWindow()) this.cursorMoved(); });
    if (typeof ResizeObserver === 'function') new ResizeObserver(() => { this.size(); this.draw(); }).observe(this.box);
  }

  // The offset in the file of an offset in the textarea.
  fileOffset(taOffset) { return this.winStart + taOffset; }

  // Puts the lines [from, to) into the textarea, keeping the selection where it is in the file.
  setWindow(win, selStart = null, selEnd = null) {
    const ta = this.ta;
    const focused = document.activeElement === ta;
    if (selStart !== null) this.caret = { start: selStart, end: selEnd ?? selStart };
    const a = this.caret.start;
    const b = this.caret.end;
    this.win = win;
    this.winStart = this.starts[win.from];
    this.winEnd = win.to < this.starts.length ? this.starts[win.to] : this.text.length;
    const value = this.text.slice(this.winStart, this.winEnd);
    if (ta.value !== value) ta.value = value;
    this.widest = 0;
    for (let i = win.from; i < win.to; i++) {
      const end = i + 1 < this.starts.length ? this.starts[i + 1] : this.text.length;
      if (end - this.starts[i] > this.widest) this.widest = end - this.starts[i];
    }
    const clamp = (x) => Math.max(0, Math.min(value.length, x - this.winStart));
    ta.setSelectionRange(clamp(a), clamp(b));
    if (focused && document.activeElement !== ta) ta.focus();
    this.size();
  }

  // The textarea at its window's place, as large as its text; the backdrop as large as the file.
  size() {
    const { ta, LINE, PAD, PADX } = this;
    if (!this.charWidth) {
      const probe = document.createElement('span');
      probe.textContent = 'x'.repeat(100);
      this.bLines.append(probe);
      this.charWidth = probe.getBoundingClientRect().width / 100 || 8;
      probe.remove();
    }
    const count = this.starts.length;
    const boxW = this.box.clientWidth, boxH = this.box.clientHeight;
    // Tabs may take up to eight columns each; a little room too wide costs nothing.
    const width = Math.max(boxW, Math.ceil((this.widest + 2) * this.charWidth) + 2 * PADX + 24);
    const fullHeight = Math.max(boxH, count * LINE + 2 * PAD);
    ta.style.top = `${this.win.from * LINE}px`;
    ta.style.width = `${width}px`;
    ta.style.height = `${Math.max(this.win.to >= count && this.win.from === 0 ? boxH : 0, (this.win.to - this.win.from) * LINE + 2 * PAD)}px`;
    this.backdrop.style.width = `${width}px`;
    this.backdrop.style.height = `${fullHeight}px`;
  }

  // Shows `text` (another file, or none when null) with its marks and scroll position.
  open(text, { marks = null, scrollTop = 0 } = {}) {
    this.ta.disabled = text === null;
    this.text = text ?? '';
    this.starts = lineStarts(this.text);
    this.marks = marks || marksOf(null);
    this.curLine = 0;
    this.ta.value = '';
    this.setWindow(windowAround(Math.floor(scrollTop / this.LINE), this.starts.length), 0, 0);
    this.box.scrollTop = scrollTop;
    this.box.scrollLeft = 0;
    this.draw();
  }

  get scrollTop() { return this.box.scrollTop; }

  setMarks(marks) {
    this.marks = marks;
    this.draw();
  }

  changed() {
    const before = this.starts.length;
    const value = this.ta.value;
    this.text = this.win.from === 0 && this.winEnd >= this.text.length
      ? value
      : this.text.slice(0, this.winStart) + value + this.text.slice(this.winEnd);
    this.winEnd = this.winStart + value.length;
    this.starts = lineStarts(this.text);
    const delta = this.starts.length - before;
    this.win = { from: this.win.from, to: this.win.to + delta };
    this.caret = { start: this.fileOffset(this.ta.selectionStart), end: this.fileOffset(this.ta.selectionEnd) };
    const at = lineAt(this.starts, this.caret.start);
    const line = this.starts[at - 1];
    const lineEnd = at < this.starts.length ? this.starts[at] : this.text.length;
    if (delta || lineEnd - line > this.widest) {
      this.widest = Math.max(this.widest, lineEnd - line);
      this.size();
    }
    this.marks = shiftMarks(this.marks, at, delta);
    this.curLine = at;
    this.reveal(at);
    this.follow(at);
    this.draw();
    if (this.onInput) this.onInput(this.text);
  }

  // Keeps the cursor in sight in the box: its line, and its column in a long line.
  reveal(line) {
    const { box, LINE, PAD, PADX } = this;
    const y = PAD + (line - 1) * LINE;
    if (y < box.scrollTop) box.scrollTop = y;
    else if (y + LINE > box.scrollTop + box.clientHeight) box.scrollTop = y + LINE - box.clientHeight + PAD;
    const column = this.fileOffset(this.ta.selectionStart) - this.starts[line - 1];
    const x = PADX + column * this.charWidth;
    if (x < box.scrollLeft + PADX) box.scrollLeft = Math.max(0, x - PADX * 4);
    else if (x > box.scrollLeft + box.clientWidth - PADX) box.scrollLeft = x - box.clientWidth + PADX * 4;
  }

  // Moves the window when the cursor comes near its edge (there is more file beyond it).
  follow(line) {
    const { from, to } = this.win;
    const i = line - 1;
    if ((from > 0 && i < from + MARGIN) || (to < this.starts.length && i >= to - MARGIN)) {
      this.setWindow(windowAround(i, this.starts.length));
    }
  }

  scrolled() {
    if (this.frame) return;
    this.frame = requestAnimationFrame(() => {
      this.frame = 0;
      const first = Math.floor(this.box.scrollTop / this.LINE);
      const last = first + Math.ceil(this.box.clientHeight / this.LINE);
      const { from, to } = this.win;
      if ((from > 0 && first < from + OVERSCAN) || (to < this.starts.length && last > to - OVERSCAN)) {
        this.setWindow(windowAround((first + last) >> 1, this.starts.length));
      }
      this.draw();
    });
  }

  caretInWindow() {
    return this.caret.start >= this.winStart && this.caret.end <= this.winEnd;
  }

  // Ctrl+Home, Ctrl+End and Ctrl+A mean the whole file, not the window. Any other key acts
  // where the cursor is: when the operator scrolled the window away from it, it comes back.
  keydown(e) {
    if (this.win.from === 0 && this.win.to >= this.starts.length) return;
    if (!(e.ctrlKey || e.metaKey) || !['Home', 'End', 'a', 'A'].includes(e.key)) {
      if (!['Shift', 'Control', 'Alt', 'Meta'].includes(e.key) && !this.caretInWindow()) {
        const line = lineAt(this.starts, this.caret.start);
        this.setWindow(windowAround(line - 1, this.starts.length), this.caret.start, this.caret.end);
        this.reveal(line);
        this.draw();
      }
      return;
    }
    const count = this.starts.length;
    if (e.key === 'Home' || e.key === 'End') {
      e.preventDefault();
      const at = e.key === 'Home' ? 0 : this.text.length;
      const anchor = e.shiftKey ? this.fileOffset(this.ta.selectionStart) : at;
      if (e.shiftKey) this.setWindow({ from: 0, to: count }, Math.min(anchor, at), Math.max(anchor, at));
      else this.setWindow(windowAround(e.key === 'Home' ? 0 : count - 1, count), at, at);
      this.reveal(e.key === 'Home' ? 1 : count);
      this.cursorMoved();
      this.draw();
    } else if (e.key.toLowerCase() === 'a') {
      // The whole file in the textarea, slow to type in but whole to copy or replace.
      e.preventDefault();
      this.setWindow({ from: 0, to: count }, 0, this.text.length);
      this.draw();
    }
  }

  cursorMoved() {
    this.caret = { start: this.fileOffset(this.ta.selectionStart), end: this.fileOffset(this.ta.selectionEnd) };
    const n = lineAt(this.starts, this.caret.start);
    if (n === this.curLine) return;
    if (document.activeElement === this.ta) this.reveal(n);
    this.curLine = n;
    this.follow(n);
    this.draw();
    if (this.onLine) this.onLine(n);
  }

  cursorLine() { return lineAt(this.starts, this.fileOffset(this.ta.selectionStart)); }

  goToLine(n) {
    if (!n || this.ta.disabled) return;
    const i = Math.min(n, this.starts.length) - 1;
    const start = this.starts[i];
    const end = i + 1 < this.starts.length ? this.starts[i + 1] - 1 : this.text.length;
    const { from, to } = this.win;
    if (i < from || i >= to) this.setWindow(windowAround(i, this.starts.length), start, end);
    this.ta.focus();
    this.ta.setSelectionRange(start - this.winStart, end - this.winStart);
    this.box.scrollTop = Math.max(0, i * this.LINE - this.box.clientHeight / 3);
    this.cursorMoved();
    this.draw();
  }

  // New text from elsewhere (the map's drawing tools rewrite a line), with `line` selected,
  // without taking the focus or moving the view. The marks stay until the next check.
  replaceText(text, line) {
    const top = this.box.scrollTop;
    this.text = text;
    this.starts = lineStarts(text);
    // Without a line to select, the cursor stays where it was in the file.
    let a = Math.min(this.caret.start, text.length), b = Math.min(this.caret.end, text.length);
    let at = Math.floor(top / this.LINE);
    if (line) {
      at = Math.min(line, this.starts.length) - 1;
      a = this.starts[at];
      b = at + 1 < this.starts.length ? this.starts[at + 1] - 1 : text.length;
    }
    this.setWindow(windowAround(at, this.starts.length), a, b);
    this.box.scrollTop = top;
    this.draw();
  }

  // The lines in sight, drawn into the gutter and the backdrop at the box's scroll position.
  draw() {
    const { box, LINE, PAD } = this;
    const count = this.starts.length;
    const digits = String(count).length;
    if (digits !== this.digits) {
      this.digits = digits;
      this.gutter.style.minWidth = `calc(${Math.max(3, digits)}ch + 14px)`;
    }
    const first = Math.max(0, Math.floor((box.scrollTop - PAD) / LINE) - OVERSCAN);
    const last = Math.min(count, Math.ceil((box.scrollTop + box.clientHeight) / LINE) + OVERSCAN);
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
    this.gLines.style.transform = `translateY(${PAD + first * LINE - box.scrollTop}px)`;
    this.bLines.style.transform = `translateY(${PAD + first * LINE}px)`;
    this.gLines.dataset.first = String(first + 1);
  }
}
