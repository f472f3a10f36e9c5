// A terminal's view of the console bytes: a carriage return goes back to the start of the
// line and what follows overwrites it (the firmware progress line, the serial test's dots),
// a backspace steps back, a bell shows nothing. TermModel holds the text alone (the store
// keeps one, and "Last operation" folds a command's output through one); TermView draws a
// model into a <pre>, appending finished lines once and redrawing only the current one.

export class TermModel {
  constructor() { this.reset(); }
  reset() {
    this.done = '';   // finished lines, each with its '\n'
    this.line = '';   // the line being written
    this.col = 0;
    this.serial = 0;  // counts resets, so that a view knows to start again
  }
  write(s) {
    let line = this.line;
    let col = this.col;
    let done = '';
    for (const ch of String(s)) {
      if (ch === '\n') {
        done += line + '\n';
        line = '';
        col = 0;
      } else if (ch === '\r') {
        col = 0;
      } else if (ch === '\x07') {
        // bell: nothing to see
      } else if (ch === '\b') {
        if (col > 0) col--;
      } else {
        if (col >= line.length) line += ' '.repeat(col - line.length) + ch;
        else line = line.slice(0, col) + ch + line.slice(col + ch.length);
        col += ch.length;
      }
    }
    if (done) this.done += done;
    this.line = line;
    this.col = col;
  }
  text() { return this.done + this.line; }
}

// The text `raw` as a terminal leaves it on the screen.
export function asTerminal(raw) {
  const m = new TermModel();
  m.write(raw);
  return m.text();
}

export class TermView {
  constructor(node, model) {
    this.node = node;
    this.model = model;
    this.restart();
  }
  restart() {
    this.node.textContent = '';
    this.doneNode = document.createTextNode('');
    this.curNode = document.createTextNode('');
    this.node.append(this.doneNode, this.curNode);
    this.shownDone = 0;
    this.queued = false;
  }
  // Called when the model changed; draws at the next frame, once for any number of writes.
  changed(reset) {
    if (reset) this.restart();
    if (this.queued) return;
    this.queued = true;
    requestAnimationFrame(() => this.flush());
  }
  flush() {
    this.queued = false;
    const follow = this.atEnd();
    const m = this.model;
    if (m.done.length < this.shownDone) this.restart();
    if (m.done.length > this.shownDone) {
      this.doneNode.appendData(m.done.slice(this.shownDone));
      this.shownDone = m.done.length;
    }
    this.curNode.data = m.line;
    if (follow) this.scrollToEnd();
  }
  atEnd() {
    const n = this.node;
    return n.scrollHeight - n.scrollTop - n.clientHeight < 40;
  }
  scrollToEnd() { this.node.scrollTop = this.node.scrollHeight; }
}
