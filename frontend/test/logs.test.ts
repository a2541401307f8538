import { expect, it } from 'vitest';
import { applyRead, emptyLog, levelClass, MAX_ENTRIES } from '../src/logic/logs';
import type { LogEntry, LogRead } from '../src/types';

const e = (msg: string, level = 'INFO', time = '2024-01-01 10:00:00,000'): LogEntry => ({ time, level, msg });
const read = (p: Partial<LogRead>): LogRead => ({ offset: 0, size: 0, total: 0, rotated: 0, entries: [], truncated: false, reset: false, path: '/l', ...p });

it('appends what came since the last offset, and replaces on a reset', () => {
  let v = applyRead(emptyLog(), read({ offset: 100, entries: [e('one')], truncated: true }));
  const gen = v.generation;
  v = applyRead(v, read({ offset: 150, entries: [e('two', 'ERROR')] }));
  expect(v.entries.map((x) => x.msg)).toEqual(['one', 'two']);
  expect(v).toMatchObject({ offset: 150, truncated: true, generation: gen });
  v = applyRead(v, read({ offset: 20, entries: [e('fresh')], reset: true }));
  expect(v.entries.map((x) => x.msg)).toEqual(['fresh']);
  expect(v.generation).toBe(gen + 1);
  expect(v.truncated).toBe(false);
});

it('joins continuation lines that arrived in a later read to the record before', () => {
  let v = applyRead(emptyLog(), read({ offset: 10, entries: [e('Traceback:')] }));
  v = applyRead(v, read({ offset: 20, entries: [e('  line 3', 'INFO', ''), e('next')] }));
  expect(v.entries.map((x) => x.msg)).toEqual(['Traceback:\n  line 3', 'next']);
});

it('keeps a bounded number of lines and says older ones were left out', () => {
  let v = applyRead(emptyLog(), read({ offset: 1, entries: Array.from({ length: MAX_ENTRIES }, (_, i) => e(`m${i}`)) }));
  v = applyRead(v, read({ offset: 2, entries: [e('last')] }));
  expect(v.entries).toHaveLength(MAX_ENTRIES);
  expect(v.entries.at(-1)?.msg).toBe('last');
  expect(v.entries[0].msg).toBe('m1');
  expect(v.truncated).toBe(true);
});

it.each([
  ['ERROR', 'error'],
  ['WARNING', 'warning'],
  ['INFO', 'info'],
  ['', 'info'],
])('level %j is shown as %s', (level, cls) => expect(levelClass(level)).toBe(cls));
