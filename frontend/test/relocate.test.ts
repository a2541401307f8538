import { expect, it } from 'vitest';
import { relocationView } from '../src/logic/relocate';
import type { RelocationPlan } from '../src/types';

const base: RelocationPlan = {
  old: 'C:\\PlivekTools',
  new: 'D:\\Tools',
  apps: ['a', 'b'],
  items: ['a', 'b', 'local_installed.json', '.cache'],
  bytes: 5 * 1024 * 1024,
  same_volume: false,
  library_exists: false,
  conflicts: [],
  blockers: [],
  warnings: [],
  can_move: true,
  can_switch: true,
  external_apps: [],
};

it.each([
  ['both open, across volumes', {}, { canMove: true, canSwitch: true, blocked: false }, /Move 2 tools.*5\.0 MB.*copied first/],
  ['both open, same volume', { same_volume: true }, { canMove: true }, /renamed/],
  ['a library there: only switch', { library_exists: true, can_move: false, warnings: ['That folder already contains a Plivek library; switching will use its tools.'] }, { canMove: false, canSwitch: true }, null],
  ['a conflict: only switch', { conflicts: ['a'], can_move: false }, { canMove: false, canSwitch: true, conflicts: ['a'] }, null],
  ['a blocker: neither, and no conflicts shown', { blockers: ['Close running tools first: a'], conflicts: [], can_move: false, can_switch: false }, { blocked: true, canMove: false, canSwitch: false, problems: ['Close running tools first: a'], conflicts: [] }, null],
  ['nothing to move yet', { apps: [], items: [] }, { canMove: true }, /Nothing to move yet/],
])('%s', (_, p, expected, moveText) => {
  const v = relocationView({ ...base, ...p });
  expect(v).toMatchObject(expected);
  if (moveText) expect(v.moveText).toMatch(moveText);
  else expect(v.moveText).toBeNull();
});

it('says which installer tools stay, and what a switch uses', () => {
  const v = relocationView({ ...base, external_apps: ['Office', 'Viewer'], library_exists: true });
  expect(v.staying).toBe('Installer tools stay where their installers put them: Office, Viewer.');
  expect(v.switchText).toMatch(/library already in D:\\Tools/);
  expect(relocationView(base).switchText).toMatch(/empty library/);
});
