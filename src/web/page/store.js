// Every fact the page shows, in one place: the session's state as the server last told it,
// whether the server can be reached, the console text and the trace as they streamed in, the
// lists of ports and files as the server answered them, and the last check of each open file.
// Views never keep a fact of their own; they render from here when it changes.
import { TermModel } from './terminal.js';

export const TRACE_KEEP = 5000;

export function createStore() {
  const facts = {
    session: null,        // the server's state object (GET /api/state, `state` events)
    link: 'connecting',   // 'connecting' | 'up' | 'down' | 'refused' (the token is no longer valid)
    console: new TermModel(),
    trace: [],
    ports: null,          // null until listed, then { ok, ports: [...] }
    files: null,          // null until listed, then { dir, files: [...] }
  };
  const subs = new Map(); // topic -> Set of functions

  function emit(topic, detail) {
    for (const fn of subs.get(topic) || []) fn(facts, detail);
    for (const fn of subs.get('*') || []) fn(facts, topic, detail);
  }
  return {
    facts,
    // Topics: 'session', 'link', 'console', 'trace', 'ports', 'files', and '*' for all.
    on(topic, fn) {
      if (!subs.has(topic)) subs.set(topic, new Set());
      subs.get(topic).add(fn);
      return () => subs.get(topic).delete(fn);
    },
    setSession(s) {
      const prev = facts.session;
      facts.session = s;
      emit('session', prev);
    },
    setLink(link) {
      if (facts.link === link) return;
      facts.link = link;
      emit('link');
    },
    consoleWrite(text, reset) {
      if (reset) facts.console.reset();
      facts.console.write(text);
      emit('console', { reset: !!reset });
    },
    traceReset() {
      facts.trace = [];
      emit('trace', { reset: true });
    },
    traceAdd(line) {
      facts.trace.push(line);
      if (facts.trace.length > TRACE_KEEP * 2) facts.trace = facts.trace.slice(-TRACE_KEEP);
      emit('trace', { reset: false });
    },
    setPorts(p) { facts.ports = p; emit('ports'); },
    setFiles(f) { facts.files = f; emit('files'); },
  };
}

export const store = createStore();
