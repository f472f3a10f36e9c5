// The page modules' pure helpers under node's test runner: the editor's lines, window and
// marks, the terminal's fold, what "Last operation" shows, the address, the questions, and
// where the map puts labels and notes. node --test tests/web/page-units.test.mjs
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import { lineStarts, lineAt, marksOf, shiftMarks, windowAround, WINDOW_LINES } from '../../src/web/page/editor.js';
import { asTerminal, TermModel } from '../../src/web/page/terminal.js';
import { lastOutcome, warningFor, portName } from '../../src/web/page/view-device.js';
import { viewOfHash, addressWith } from '../../src/web/page/tabs.js';
import { questionText, isYesNo } from '../../src/web/page/ask.js';
import { statusOf } from '../../src/web/page/header.js';
import { kindOf } from '../../src/web/page/util.js';

const require = createRequire(import.meta.url);
const OrvMap = require('../../src/web/page/map.js');

describe('the editor', () => {
  test('line starts and the line of an offset', () => {
    const text = 'ab\n\ncd\n';
    const starts = lineStarts(text);
    assert.deepEqual(starts, [0, 3, 4, 7]);
    const table = [[0, 1], [2, 1], [3, 2], [4, 3], [6, 3], [7, 4], [99, 4]];
    assert.deepEqual(table.map(([off]) => [off, lineAt(starts, off)]), table);
    assert.deepEqual(lineStarts(''), [0]);
  });

  test('marks follow lines added or removed above them, and go with removed lines', () => {
    const marks = marksOf({ messages: [{ line: 5, text: 'bad\x07 ' }], hints: [{ line: 2, text: 'a' }, { line: 2, text: 'b' }], rules: [{ source_line: 9, number: 1 }] });
    assert.equal(marks.errs.get(5), 'bad\x07');
    assert.equal(marks.hints.get(2), 'a · b');
    const lines = (m) => [[...m.errs.keys()], [...m.hints.keys()], [...m.rules.keys()]];
    const cases = [
      // cursor line after the edit, lines added (or removed), marks' lines after
      [3, 1, [[6], [2], [10]]],     // Enter on line 2: line 3 is new
      [1, 2, [[7], [4], [11]]],     // two lines pasted above everything
      [5, 0, [[5], [2], [9]]],      // a key within a line
      [2, -1, [[4], [2], [8]]],     // line 3 joined to line 2
      [4, -3, [[], [2], [6]]],      // lines 5 to 7 removed from line 4 on: the error went with them
    ];
    for (const [at, delta, want] of cases) assert.deepEqual(lines(shiftMarks(marks, at, delta)), want, `at ${at}, ${delta} lines`);
  });

  test('the textarea holds the whole of a short file, and a window around the cursor of a long one', () => {
    const cases = [
      [0, 10, { from: 0, to: 10 }],
      [5000, WINDOW_LINES, { from: 0, to: WINDOW_LINES }],
      [0, 15000, { from: 0, to: WINDOW_LINES }],
      [8000, 15000, { from: 8000 - WINDOW_LINES / 2, to: 8000 + WINDOW_LINES / 2 }],
      [14999, 15000, { from: 15000 - WINDOW_LINES, to: 15000 }],
    ];
    for (const [line, count, want] of cases) assert.deepEqual(windowAround(line, count), want, `line ${line} of ${count}`);
  });
});

describe('the console and the last operation', () => {
  test('a terminal draws carriage returns, backspaces and bells as a terminal does', () => {
    const table = [
      ['a\rb', 'b'],
      ['abc\rX\n', 'Xbc\n'],
      ['ab\b\bc', 'cb'],
      ['\x07ding\x07', 'ding'],
      ['  10.0%\r  55.0%\r 100.0% ====\nDone\n', ' 100.0% ====\nDone\n'],
    ];
    for (const [raw, shown] of table) assert.equal(asTerminal(raw), shown, JSON.stringify(raw));
    const m = new TermModel();
    m.write('one\ntw');
    m.write('o\rT');
    assert.deepEqual([m.done, m.line], ['one\n', 'Two']);
  });

  test('the outcome on top, its reason beside it, and a progress line in its final state', () => {
    const table = [
      [{ command: 'firmware', ok: false, text: 'Sending\n  5.0% ==\r 10.0% ====\nError: no answer from the loader\n' },
        ['firmware: failed', 'Error: no answer from the loader', 'Sending\n 10.0% ====\nError: no answer from the loader'].join('|')],
      [{ command: 'download', ok: true, text: 'ok\r100%\n' }, ['download: succeeded', '', '100%'].join('|')],
      [{ command: 'serialtest', ok: false, text: '' }, ['serialtest: failed', 'the command printed nothing', ''].join('|')],
    ];
    for (const [last, want] of table) {
      const o = lastOutcome(last);
      assert.equal([o.summary, o.reason, o.text].join('|'), want);
    }
    assert.equal(lastOutcome(null), null);
  });
});

describe('the address, the header and the questions', () => {
  test('the view in the hash, and the address with the loaded files and without the token', () => {
    assert.deepEqual(['#device', 'map', '#nothing', '', null].map(viewOfHash), ['device', 'map', null, null, null]);
    const table = [
      ['?token=abc&config=a.cfg', '#map', { config: 'b.cfg', rules: null }, '/?config=b.cfg#map'],
      ['?rules=x.rul', '', null, '/?rules=x.rul'],
      ['?token=abc', '#files', { config: null, rules: 'r 1.rul' }, '/?rules=r+1.rul#files'],
      ['', '', {}, '/'],
    ];
    for (const [search, hash, loaded, want] of table) assert.equal(addressWith('/', search, hash, loaded), want);
  });

  test('a warning about a device\'s rate shows for an update on its port only', () => {
    const s = { firmware_warning: 'The device on COM1 was set to 57600 baud', firmware_warning_port: 'COM1', firmware_warning_session: 2 };
    const table = [['1', true], ['COM1', true], ['com1', true], ['2', false], ['/dev/ttyUSB0', false], ['', true]];
    assert.deepEqual(table.map(([port]) => [port, warningFor(s, port) !== '']), table);
    assert.equal(warningFor({ firmware_warning: null }, '1'), '');
    assert.deepEqual(['3', 'com03', 'COM3', '/dev/ttyS0'].map(portName), ['COM3', 'COM3', 'COM3', '/dev/ttyS0']);
  });

  test('the header says what the session reports, and nothing before it has', () => {
    assert.deepEqual(statusOf(null), { conn: 'Not connected', on: false, port: '–', rate: '–', version: '–', loaded: '–', busy: '' });
    const s = statusOf({ connected: true, port: 'COM1', rate: 9600, version: '2.3', loaded: { config: 'a.cfg', rules: null }, busy: 'download' });
    assert.deepEqual(s, { conn: 'Connected', on: true, port: 'COM1', rate: '9600', version: '2.3', loaded: 'a.cfg', busy: 'Running: download' });
    assert.equal(statusOf({ connected: false, rate: 19200 }).rate, '–', 'no line, no rate');
  });

  test('a question shows the words the session told, and its kind says which answers it takes', () => {
    assert.equal(questionText({ kind: 'yesno', text: '\x07\x07Warning: one\nUse it? (yes|no) [no]: ' }), 'Warning: one\nUse it? (yes|no) [no]:');
    assert.equal(questionText({ kind: 'enter', text: '\n\x07\x07WARNING!\n\nType the Enter key when you are ready to continue...' }),
      'WARNING!\n\nType the Enter key when you are ready to continue...');
    // The kind decides, never the words.
    assert.deepEqual([{ kind: 'yesno', text: 'Go?' }, { kind: 'enter', text: '(yes|no) [no]' }].map(isYesNo), [true, false]);
    assert.deepEqual(['a.CFG', 'b.rules', 'c.hex', 'd.txt', 'noext'].map(kindOf), ['config', 'rules', 'hex', 'other', 'other']);
  });
});

describe('the map\'s labels and notes', () => {
  const view = { w: 420, h: 300 };
  const legend = { x: 264, y: 8, w: 148, h: 48 };
  const scale = { x: 8, y: 220, w: 150, h: 34 };
  test('a label under the legend or the scale bar moves beside it; one in the open stays', () => {
    const table = [
      [[200, 150], [200, 150]],
      [[300, 30], [300, 8 + 48 + 12 + 1]],     // under the legend: below it, the nearest side
      [[100, 225], [100, 220 - 12 - 1]],       // on the scale bar's top: above it
    ];
    for (const [[x, y], want] of table) assert.deepEqual(OrvMap.clearOf(x, y, [legend, scale], view), want, `${x},${y}`);
  });

  test('notes wrap to the width, and what does not fit is counted', () => {
    const lines = OrvMap.wrapNotes(['Rule 3: a rectangle whose longitudes lie more than 180 degrees apart is drawn the long way round'], 40, 6);
    assert.ok(lines.length > 1 && lines.every((l) => l.length <= 40), JSON.stringify(lines));
    const many = OrvMap.wrapNotes(Array.from({ length: 9 }, (_, i) => `Rule ${i}: odd`), 40, 6);
    assert.deepEqual(many, ['Rule 0: odd', 'Rule 1: odd', 'Rule 2: odd', 'Rule 3: odd', 'Rule 4: odd', 'and 4 more notes']);
  });
});
