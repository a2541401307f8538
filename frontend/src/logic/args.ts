// The launch-arguments editor: the backend splits the text as the tool's program will receive it,
// and only the answer to the latest keystroke may reach the view.
import type { ArgsResult } from '../types';

export interface ArgsView {
  text: string;
  saved: string;
  preview: ArgsResult | null;
  checking: boolean;
  dirty: boolean;
  /// The text can be saved: it changed, and the backend did not refuse it.
  canSave: boolean;
}

export class ArgsEditor {
  private _seq = 0;
  private _timer: ReturnType<typeof setTimeout> | null = null;
  view: ArgsView;

  constructor(
    private _preview: (text: string) => Promise<ArgsResult>,
    private _onChange: (v: ArgsView) => void,
    private _delay = 120,
  ) {
    this.view = { text: '', saved: '', preview: null, checking: false, dirty: false, canSave: false };
  }

  load(result: ArgsResult): void {
    this._seq++;
    this._set({ text: result.args, saved: result.args, preview: { ...result, ok: true }, checking: false });
  }

  input(text: string): void {
    this._set({ text, checking: true });
    if (this._timer) clearTimeout(this._timer);
    const seq = ++this._seq;
    this._timer = setTimeout(() => {
      this._timer = null;
      this._preview(text).then(
        (r) => seq === this._seq && this._set({ preview: r, checking: false }),
        (e: unknown) =>
          seq === this._seq &&
          this._set({ preview: { ok: false, args: text, argv: [], error: errorText(e) }, checking: false }),
      );
    }, this._delay);
  }

  /// After a save: the backend's normalised text becomes both the field and the saved value.
  saved(result: ArgsResult): void {
    if (!result.ok) {
      this._set({ preview: result, checking: false });
      return;
    }
    this._seq++;
    this._set({ text: result.args, saved: result.args, preview: result, checking: false });
  }

  dispose(): void {
    if (this._timer) clearTimeout(this._timer);
    this._seq++;
  }

  private _set(p: Partial<ArgsView>): void {
    const v = { ...this.view, ...p };
    v.dirty = v.text.trim() !== v.saved;
    v.canSave = v.dirty && !v.checking && !(v.preview && !v.preview.ok);
    this.view = v;
    this._onChange(v);
  }
}

export function errorText(e: unknown): string {
  return e instanceof Error ? e.message : String(e);
}

/// How one argument is shown in the split preview: blanks and empty arguments made visible.
export function showArg(arg: string): string {
  if (arg === '') return '""';
  return arg;
}
