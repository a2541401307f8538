import { describe, expect, it } from 'vitest';
import { cardState, detailActions, initials, primaryAction, stateLabel, visibleCards, type LibraryQuery } from '../src/logic/cards';
import { card } from './fixtures';

describe('card state', () => {
  it.each([
    ['listed only', card('a'), 'available', 'install'],
    ['found outside the launcher', card('a', { external: { version: '2', location: 'C:\\X' }, installer: true }), 'external', 'adopt'],
    ['installed', card('a', { installed: true }), 'installed', 'launch'],
    ['installed with update', card('a', { installed: true, update: true, latest: '2.0' }), 'update', 'update'],
    ['running with update', card('a', { installed: true, update: true, running: true }), 'running', 'stop'],
    ['program missing while running', card('a', { installed: true, installer: true, running: true, warning: 'a is installed, but…' }), 'missing', 'launch'],
    ['portable program deleted', card('a', { installed: true, warning: "a's program is missing…" }), 'missing', 'install'],
    ['portable program deleted, no longer listed', card('a', { installed: true, available: false, warning: "a's program is missing…" }), 'missing', 'launch'],
    ['gone from the catalogue', card('a', { installed: true, available: false, latest: null }), 'installed', 'launch'],
  ])('%s', (_, c, state, action) => {
    const s = cardState(c);
    expect(s).toBe(state);
    expect(primaryAction(s, c)).toBe(action);
  });

  it('takes running from the live map over the card', () => {
    const c = card('a', { installed: true, running: false });
    expect(cardState(c, true)).toBe('running');
    expect(cardState(card('a', { installed: true, running: true }), false)).toBe('installed');
  });

  it('names the version an update brings', () => {
    expect(stateLabel('update', card('a', { latest: '3.1' }))).toBe('Update to v3.1');
  });

  it('offers forget only for installer tools and update only when listed', () => {
    const zip = card('z', { installed: true, update: true, available: false });
    expect(detailActions(cardState(zip), zip)).toEqual(['launch', 'uninstall']);
    const exe = card('e', { installed: true, installer: true, update: true, running: true });
    expect(detailActions(cardState(exe), exe)).toEqual(['launch', 'stop', 'update', 'uninstall', 'forget']);
    const upd = card('u', { installed: true, update: true });
    expect(detailActions(cardState(upd), upd)).toEqual(['update', 'launch', 'uninstall']);
    const gone = card('g', { installed: true, update: true, warning: "g's program is missing…" });
    expect(detailActions(cardState(gone), gone)).toEqual(['install', 'launch', 'update', 'uninstall']);
    const ext = card('x', { external: { version: '1' } });
    expect(detailActions(cardState(ext), ext)).toEqual(['adopt', 'install']);
  });
});

describe('library list', () => {
  const apps = [
    card('beta', { category: 'Dev', installed: true, updated: '2024-01-02', description: 'Log viewer' }),
    card('Alpha', { category: 'Office', updated: '2024-03-05' }),
    card('gamma', { category: 'Dev', favorite: true, installed: true, update: true, updated: '2023-12-31' }),
    card('Delta', { category: 'Office', author: 'Ops team' }),
  ];
  const q = (p: Partial<LibraryQuery> = {}): LibraryQuery => ({ search: '', category: '', scope: 'all', sort: 'name', favoritesFirst: false, ...p });
  const names = (p: Partial<LibraryQuery>, running = {}) => visibleCards(apps, q(p), running).map((c) => c.name);

  it.each([
    ['by name, without regard to case', {}, ['Alpha', 'beta', 'Delta', 'gamma']],
    ['favourites first', { favoritesFirst: true }, ['gamma', 'Alpha', 'beta', 'Delta']],
    ['newest published first', { sort: 'updated' as const }, ['Alpha', 'beta', 'gamma', 'Delta']],
    ['installed first', { sort: 'installed' as const }, ['beta', 'gamma', 'Alpha', 'Delta']],
    ['one category', { category: 'Dev' }, ['beta', 'gamma']],
    ['search in descriptions', { search: 'viewer' }, ['beta']],
    ['search in authors, every word', { search: 'ops TEAM' }, ['Delta']],
    ['search finds nothing', { search: 'zzz' }, []],
    ['updates only', { scope: 'updates' as const }, ['gamma']],
    ['installed only', { scope: 'installed' as const }, ['beta', 'gamma']],
  ])('%s', (_, p, expected) => {
    expect(names(p)).toEqual(expected);
  });

  it('lists running tools from the running map', () => {
    expect(names({ scope: 'running' }, { beta: 2 })).toEqual(['beta']);
  });

  it('does not reorder the catalogue it was given', () => {
    const before = apps.map((a) => a.name);
    names({ sort: 'updated' });
    expect(apps.map((a) => a.name)).toEqual(before);
  });
});

it.each([
  ['Report Builder', 'RB'],
  ['logviewer', 'L'],
  ['DataQuery', 'DQ'],
  ['net-tool_x', 'NT'],
  ['Écran', 'É'],
  ['', '?'],
])('initials of %j', (name, expected) => {
  expect(initials(name)).toBe(expected);
});
