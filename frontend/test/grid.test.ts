import { expect, it } from 'vitest';
import { needsRedraw, spanFor } from '../src/main/VirtualGrid';

// Rows of 156 px with a 14 px gap: a stride of 170.
const span = (w: number, h: number, top: number) => spanFor(w, h, top, 156, 272, 14);

it('lays out as many columns as fit, and the rows in view with two more each side', () => {
  expect(span(900, 600, 0)).toEqual({ cols: 3, first: 0, last: 6 });
  expect(span(271, 600, 1700)).toEqual({ cols: 1, first: 8, last: 16 });
  expect(span(0, 0, 0).cols).toBe(1);
});

it.each([
  ['the first measure inside the guessed range', span(926, 760, 0), span(904, 640, 0), false],
  ['another column count', span(926, 760, 0), span(560, 640, 0), true],
  ['a scroll past the drawn rows', span(904, 640, 0), span(904, 640, 700), true],
  ['a long way back up', span(904, 640, 5000), span(904, 640, 0), true],
])('%s', (_, drawn, needed, redraw) => {
  expect(needsRedraw(drawn, needed)).toBe(redraw);
});
