import { describe, expect, it } from 'vitest';
import { applyEvent, CHECK_FAILED, fromSnapshot, initialState, MAX_TOASTS, patchCard, settlePending, startPending, type MainState } from '../src/logic/mainState';
import type { Snapshot } from '../src/types';
import { card } from './fixtures';

function snapshot(p: Partial<Snapshot> = {}): Snapshot {
  return {
    theme: 'dracula',
    apps: [card('a', { installed: true }), card('b', { busy: { percent: 40, stage: 'Downloading' } })],
    dock_apps: [],
    dock: { auto_hide: true, edge: 'left' },
    running: { a: 2 },
    diag: {},
    version: '2.1',
    online: false,
    launcher_update: null,
    close_to_tray: false,
    debug: true,
    ...p,
  };
}

const start = (): MainState => fromSnapshot(initialState(), snapshot());
const fold = (s: MainState, events: [string, unknown][]) => events.reduce((acc, [e, d]) => applyEvent(acc, e, d), s);

describe('state from the snapshot', () => {
  it('takes every field, and progress from the cards', () => {
    const s = start();
    expect(s).toMatchObject({ connected: true, theme: 'dracula', online: false, debug: true, closeToTray: false, version: '2.1' });
    expect(s.dock).toEqual({ auto_hide: true, edge: 'left' });
    expect(s.progress).toEqual({ b: { percent: 40, stage: 'Downloading' } });
    expect(s.byName.get('a')?.installed).toBe(true);
    expect(s.running).toEqual({ a: 2 });
  });

  it('after a reload drops what the new snapshot no longer backs', () => {
    let s = fold(start(), [
      ['guided_install', { name: 'a', file: 'C:\\x.exe', elevated: true }],
      ['launcher_progress', { percent: 30, stage: 'Downloading' }],
    ]);
    s = fromSnapshot(s, snapshot({ apps: [card('a', { installed: true })] }));
    expect(s.guided).toEqual([]);
    expect(s.launcherProgress).toBeNull();
  });
});

describe('pushed events', () => {
  it('progress updates one tool and ignores repeats, so views do not redraw for nothing', () => {
    const s1 = applyEvent(start(), 'progress', { name: 'c', percent: 10.4, stage: 'Downloading' });
    expect(s1.progress.c).toEqual({ percent: 10, stage: 'Downloading' });
    expect(applyEvent(s1, 'progress', { name: 'c', percent: 10, stage: 'Downloading' })).toBe(s1);
    expect(applyEvent(s1, 'progress', { name: 'c', percent: 250, stage: 'x' }).progress.c.percent).toBe(100);
  });

  it('a new card list replaces the progress map, ending finished tasks', () => {
    const s = fold(start(), [
      ['progress', { name: 'b', percent: 100, stage: 'Done' }],
      ['apps', [card('a'), card('b', { installed: true })]],
    ]);
    expect(s.progress).toEqual({});
    expect(s.byName.get('b')?.installed).toBe(true);
  });

  it.each([
    ['apps', { not: 'a list' }],
    ['progress', { percent: 3 }],
    ['running', 'x'],
    ['toast', { ok: false }],
    ['launcher_update', null],
    ['guided_install', {}],
    ['theme', 7],
    ['something_new', { a: 1 }],
  ])('ignores %s with data it cannot use', (event, data) => {
    const s = start();
    expect(applyEvent(s, event, data)).toBe(s);
  });

  it('drops a failed check\'s toast once the server answers again, and only that one', () => {
    let s = fold(start(), [
      ['toast', { text: CHECK_FAILED, ok: false }],
      ['toast', { text: 'Failed to install a: disk full', ok: false }],
      ['online', false],
    ]);
    expect(s.toasts.map((t) => t.text)).toEqual([CHECK_FAILED, 'Failed to install a: disk full']);
    s = applyEvent(s, 'online', true);
    expect(s.toasts.map((t) => t.text)).toEqual(['Failed to install a: disk full']);
  });

  it('keeps the newest toasts only; an error is marked', () => {
    let s = start();
    for (let i = 0; i < MAX_TOASTS + 2; i++) s = applyEvent(s, 'toast', { text: `t${i}` });
    s = applyEvent(s, 'toast', { text: 'bad', ok: false });
    expect(s.toasts.map((t) => t.text)).toEqual(['t3', 't4', 't5', 'bad']);
    expect(s.toasts.at(-1)?.ok).toBe(false);
  });

  it('a failed launcher update brings the banner back to its offer', () => {
    const s = fold(start(), [
      ['launcher_update', { latest_version: '2.2', url: '/x.exe' }],
      ['launcher_progress', { percent: 45, stage: 'Downloading' }],
    ]);
    expect(s.launcherProgress).toEqual({ percent: 45, stage: 'Downloading' });
    const failed = applyEvent(s, 'toast', { text: 'Launcher update failed: SHA256 verification failed.', ok: false });
    expect(failed.launcherProgress).toBeNull();
    expect(failed.launcherUpdate?.latest_version).toBe('2.2');
  });

  it('a guided install notice lasts while its task runs', () => {
    const info = { name: 'b', file: 'C:\\Temp\\setup.exe', elevated: false };
    let s = fold(start(), [['guided_install', info], ['guided_install', info]]);
    expect(s.guided).toEqual([info]);
    s = applyEvent(s, 'apps', [card('b', { busy: { percent: 60, stage: 'Waiting for the installer' } })]);
    expect(s.guided).toHaveLength(1);
    s = applyEvent(s, 'apps', [card('b', { installed: true })]);
    expect(s.guided).toEqual([]);
  });

  it.each([
    ['online', false, (s: MainState) => s.online, false],
    ['maximized', true, (s: MainState) => s.maximized, true],
    ['theme', 'ocean', (s: MainState) => s.theme, 'ocean'],
    ['dock', { auto_hide: false, edge: 'top' }, (s: MainState) => s.dock, { auto_hide: false, edge: 'top' }],
    ['relocate_progress', { done: 2, total: 5, name: 'tool' }, (s: MainState) => s.relocateProgress, { done: 2, total: 5, name: 'tool' }],
    ['running', { c: 1 }, (s: MainState) => s.running, { c: 1 }],
  ])('%s', (event, data, get, expected) => {
    expect(get(applyEvent(start(), event, data))).toEqual(expected);
  });

  it('the install folder report ends the move progress', () => {
    const report = { mode: 'move', old: 'C:\\A', new: 'D:\\B', apps: ['a'], leftovers: [] };
    const s = fold(start(), [['relocate_progress', { done: 1, total: 1, name: 'a' }], ['install_path', report]]);
    expect(s.relocateProgress).toBeNull();
    expect(s.installPath).toEqual(report);
  });
});

describe('operations waiting for their task', () => {
  it('a refused request ends at once', () => {
    const s = settlePending(startPending(start(), 'a', 'Starting'), 'a', false);
    expect(s.pending).toEqual({});
  });

  it('an accepted one lasts until progress shows', () => {
    let s = settlePending(startPending(start(), 'c', 'Starting'), 'c', true);
    expect(s.pending.c).toEqual({ label: 'Starting', accepted: true });
    s = applyEvent(s, 'progress', { name: 'c', percent: 1, stage: 'Downloading' });
    expect(s.pending).toEqual({});
  });

  it('an accepted one without progress ends with the next card list that is not busy', () => {
    let s = startPending(start(), 'a', 'Uninstalling…');
    // A list that arrives before the backend answered does not end it.
    s = applyEvent(s, 'apps', [card('a', { installed: true })]);
    expect(s.pending.a).toBeDefined();
    s = settlePending(s, 'a', true);
    s = applyEvent(s, 'apps', [card('a')]);
    expect(s.pending).toEqual({});
  });
});

it('patchCard replaces one card and its index entry', () => {
  const s = patchCard(start(), 'a', { favorite: true });
  expect(s.apps.find((c) => c.name === 'a')?.favorite).toBe(true);
  expect(s.byName.get('a')?.favorite).toBe(true);
  expect(patchCard(s, 'nope', { favorite: true })).toBe(s);
});
