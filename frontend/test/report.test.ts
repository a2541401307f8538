import { expect, it } from 'vitest';
import { counter, validateReport } from '../src/logic/report';

const ok = { type: 'Bug Report', title: 'Crash on start', description: 'It closes at once.' };

it.each([
  ['a valid report', {}, {}],
  ['a title of 121 characters', { title: 'x'.repeat(121) }, { title: 'Keep the title under 120 characters.' }],
  ['a title of 120 characters with blanks around it', { title: `  ${'x'.repeat(120)}  ` }, {}],
  ['an empty title', { title: '   ' }, { title: 'Add a short title.' }],
  ['nine letters with spaces around', { description: '  abcdefghi  ' }, { description: 'Describe what happened (at least 10 characters).' }],
  ['exactly ten letters', { description: 'abcdefghij' }, {}],
  ['a description at the limit', { description: 'd'.repeat(5000) }, {}],
  ['blanks that push the typed text past the limit', { description: 'd'.repeat(4990) + ' '.repeat(20) }, { description: 'Keep the description under 5000 characters.' }],
  ['an unknown type and an empty title together', { type: 'Rant', title: '' }, { type: 'Choose a report type.', title: 'Add a short title.' }],
  ['letters outside the basic plane count once', { title: '😀'.repeat(120) }, {}],
])('%s', (_, p, errors) => {
  expect(validateReport({ ...ok, ...p })).toEqual(errors);
});

it('counts the title trimmed and the description as typed', () => {
  expect(counter('  ab  ', 120, true)).toEqual({ used: 2, over: false });
  expect(counter('ab  ', 3, false)).toEqual({ used: 4, over: true });
});
