import { describe, expect, it } from 'vitest';
import { dockEvent, dockFromSnapshot, initialDock, liveStatus } from '../src/logic/dock';
import { boxesOf, previewEvent } from '../src/logic/preview';
import type { DockEntry, Snapshot } from '../src/types';

const entry = (name: string, p: Partial<DockEntry> = {}): DockEntry => ({ name, icon: null, running: false, favorite: false, windows: 0, version: '1', ...p });

describe('dock', () => {
  it('starts from the snapshot, with a bad edge read as bottom', () => {
    const s = dockFromSnapshot(initialDock(), { theme: 'cyber', dock_apps: [entry('a')], running: {}, dock: { auto_hide: true, edge: 'middle' } } as unknown as Snapshot);
    expect(s).toMatchObject({ theme: 'cyber', edge: 'bottom', autoHide: true });
    expect(s.entries).toHaveLength(1);
  });

  it.each([
    ['dock', { auto_hide: true, edge: 'right' }, { edge: 'right', autoHide: true }],
    ['dock', { auto_hide: false, edge: 'nowhere' }, { edge: 'bottom', autoHide: false }],
    ['flash', null, { flash: 1 }],
    ['dropped', { app: 'a', count: 3 }, { dropped: { app: 'a', count: 3, at: 5 } }],
    ['theme', 'ocean', { theme: 'ocean' }],
  ])('%s %j', (event, data, expected) => {
    expect(dockEvent(initialDock(), event, data, 5)).toMatchObject(expected);
  });

  it('the running map wins over the entries until the next list', () => {
    const a = entry('a', { running: false });
    expect(liveStatus(a, { a: 3 })).toEqual({ running: true, windows: 3 });
    expect(liveStatus(entry('b', { running: true, windows: 2 }), {})).toEqual({ running: false, windows: 0 });
  });
});

describe('preview', () => {
  it('keeps the latest render and clears it', () => {
    const r = { token: 4, app: 'a', icon: null, placement: 'above', windows: [{ hwnd: 10, title: 'x' }] };
    let s = previewEvent({ theme: 'nord', render: null }, 'render', r);
    expect(s.render?.token).toBe(4);
    expect(previewEvent(s, 'render', { token: 'x' })).toBe(s);
    s = previewEvent(s, 'clear', null);
    expect(s.render).toBeNull();
  });

  it('reports whole pixels and leaves out boxes with no area', () => {
    expect(
      boxesOf([
        { hwnd: 1, x: 16.4, y: 38.6, w: 216, h: 126 },
        { hwnd: 2, x: 0, y: 0, w: 0, h: 10 },
      ]),
    ).toEqual([{ hwnd: 1, x: 16, y: 39, w: 216, h: 126 }]);
  });
});
