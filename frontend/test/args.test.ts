import { describe, expect, it, vi } from 'vitest';
import { ArgsEditor, type ArgsView } from '../src/logic/args';
import type { ArgsResult } from '../src/types';

function deferred<T>() {
  let resolve!: (v: T) => void;
  const promise = new Promise<T>((r) => (resolve = r));
  return { promise, resolve };
}

describe('launch arguments editor', () => {
  it('shows only the answer to the latest text, whatever order the answers come in', async () => {
    vi.useFakeTimers();
    const calls: { text: string; d: ReturnType<typeof deferred<ArgsResult>> }[] = [];
    const views: ArgsView[] = [];
    const ed = new ArgsEditor(
      (text) => {
        const d = deferred<ArgsResult>();
        calls.push({ text, d });
        return d.promise;
      },
      (v) => views.push(v),
      50,
    );
    ed.load({ ok: true, args: '', argv: [] });
    ed.input('--a');
    vi.advanceTimersByTime(60);
    ed.input('--a "b c"');
    vi.advanceTimersByTime(60);
    expect(calls.map((c) => c.text)).toEqual(['--a', '--a "b c"']);
    calls[1].d.resolve({ ok: true, args: '--a "b c"', argv: ['--a', 'b c'] });
    await Promise.resolve();
    calls[0].d.resolve({ ok: true, args: '--a', argv: ['--a'] });
    await Promise.resolve();
    expect(ed.view.preview?.argv).toEqual(['--a', 'b c']);
    expect(ed.view).toMatchObject({ checking: false, dirty: true, canSave: true });
    vi.useRealTimers();
  });

  it('waits for a pause in typing before asking', () => {
    vi.useFakeTimers();
    const preview = vi.fn(async (t: string) => ({ ok: true, args: t, argv: [t] }));
    const ed = new ArgsEditor(preview, () => undefined, 100);
    for (const t of ['-', '-v', '-v x']) {
      ed.input(t);
      vi.advanceTimersByTime(30);
    }
    vi.advanceTimersByTime(100);
    expect(preview.mock.calls).toEqual([['-v x']]);
    vi.useRealTimers();
  });

  it.each([
    ['a refused text cannot be saved', { ok: false, args: 'a\nb', argv: [], error: 'Arguments must be on one line.' }, 'a\nb', false],
    ['the saved text itself is not a change', { ok: true, args: '-x', argv: ['-x'] }, '-x', false],
    ['blanks around the saved text are no change', { ok: true, args: '-x', argv: ['-x'] }, '  -x ', false],
    ['a new valid text can be saved', { ok: true, args: '-y', argv: ['-y'] }, '-y', true],
  ])('%s', async (_, answer: ArgsResult, text, canSave) => {
    vi.useFakeTimers();
    const ed = new ArgsEditor(async () => answer, () => undefined, 10);
    ed.load({ ok: true, args: '-x', argv: ['-x'] });
    ed.input(text);
    expect(ed.view.canSave).toBe(false); // never while the check is under way
    await vi.advanceTimersByTimeAsync(20);
    expect(ed.view.canSave).toBe(canSave);
    if (!answer.ok) expect(ed.view.preview?.error).toBe('Arguments must be on one line.');
    vi.useRealTimers();
  });

  it('a rejected check shows its reason and blocks the save', async () => {
    vi.useFakeTimers();
    const ed = new ArgsEditor(async () => Promise.reject(new Error('bridge gone')), () => undefined, 10);
    ed.load({ ok: true, args: '', argv: [] });
    ed.input('-q');
    await vi.advanceTimersByTimeAsync(20);
    expect(ed.view.preview).toMatchObject({ ok: false, error: 'bridge gone' });
    expect(ed.view.canSave).toBe(false);
    vi.useRealTimers();
  });

  it('a save takes the normalised text and ignores a check still under way', async () => {
    vi.useFakeTimers();
    const slow = deferred<ArgsResult>();
    const ed = new ArgsEditor(() => slow.promise, () => undefined, 10);
    ed.load({ ok: true, args: '', argv: [] });
    ed.input('  -v  ');
    vi.advanceTimersByTime(20);
    ed.saved({ ok: true, args: '-v', argv: ['-v'] });
    slow.resolve({ ok: true, args: 'stale', argv: ['stale'] });
    await Promise.resolve();
    expect(ed.view).toMatchObject({ text: '-v', saved: '-v', dirty: false, canSave: false });
    expect(ed.view.preview?.argv).toEqual(['-v']);
    vi.useRealTimers();
  });
});
