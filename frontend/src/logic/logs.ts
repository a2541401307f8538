// The log viewer's lines: the first read gives the tail, later reads only what was appended.
import type { LogEntry, LogRead } from '../types';

export const MAX_ENTRIES = 4000;

export interface LogView {
  offset: number | null;
  entries: LogEntry[];
  truncated: boolean;
  total: number;
  rotated: number;
  path: string;
  /// Bumped whenever the list is replaced rather than extended, so the view can scroll anew.
  generation: number;
}

export function emptyLog(): LogView {
  return { offset: null, entries: [], truncated: false, total: 0, rotated: 0, path: '', generation: 0 };
}

export function applyRead(view: LogView, r: LogRead): LogView {
  const replace = view.offset === null || r.reset;
  let entries = replace ? r.entries : joinEntries(view.entries, r.entries);
  let truncated = replace ? r.truncated : view.truncated;
  if (entries.length > MAX_ENTRIES) {
    entries = entries.slice(entries.length - MAX_ENTRIES);
    truncated = true;
  }
  return {
    offset: r.offset,
    entries,
    truncated,
    total: r.total,
    rotated: r.rotated,
    path: r.path,
    generation: replace ? view.generation + 1 : view.generation,
  };
}

// A read that starts in the middle of a record (its continuation lines came in later) parses them
// as a time-less entry; they belong to the record before.
function joinEntries(old: LogEntry[], added: LogEntry[]): LogEntry[] {
  if (added.length === 0) return old;
  const out = old.slice();
  let i = 0;
  if (out.length > 0 && added[0].time === '' && added[0].level === 'INFO') {
    const last = out[out.length - 1];
    out[out.length - 1] = { ...last, msg: `${last.msg}\n${added[0].msg}` };
    i = 1;
  }
  for (; i < added.length; i++) out.push(added[i]);
  return out;
}

export function levelClass(level: string): string {
  switch (level.toUpperCase()) {
    case 'ERROR':
    case 'CRITICAL':
      return 'error';
    case 'WARNING':
      return 'warning';
    case 'DEBUG':
      return 'debug';
    default:
      return 'info';
  }
}
