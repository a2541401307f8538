import { useEffect, useRef, useState } from 'preact/hooks';
import { mainApi } from '../bridge';
import { ArgsEditor as Model, showArg, type ArgsView } from '../logic/args';
import { attempt, toast } from './store';

export function ArgsEditor({ name }: { name: string }) {
  const [view, setView] = useState<ArgsView | null>(null);
  const model = useRef<Model | null>(null);
  const [saving, setSaving] = useState(false);

  useEffect(() => {
    const m = new Model((t) => mainApi.previewLaunchArgs(t), setView);
    model.current = m;
    void attempt('Launch arguments', () => mainApi.launchArgs(name)).then((r) => r && m.load(r));
    return () => m.dispose();
  }, [name]);

  if (!view) return <p class="muted">Loading the launch arguments…</p>;
  const preview = view.preview;
  const save = async () => {
    setSaving(true);
    const r = await attempt('Launch arguments', () => mainApi.setLaunchArgs(name, view.text));
    setSaving(false);
    if (r) {
      model.current!.saved(r);
      if (r.ok) toast(`Launch arguments of ${name} saved`);
    }
  };
  const id = `args-${name.replace(/\W+/g, '-')}`;
  return (
    <div class="args-editor">
      <label class="field-label" for={id}>
        Launch arguments
      </label>
      <div class="args-row">
        <input
          id={id}
          class={`input mono${preview && !preview.ok ? ' invalid' : ''}`}
          value={view.text}
          spellcheck={false}
          placeholder="No arguments"
          aria-describedby={`${id}-help`}
          aria-invalid={preview ? !preview.ok : undefined}
          onInput={(e) => model.current!.input((e.target as HTMLInputElement).value)}
          onKeyDown={(e) => {
            if (e.key === 'Enter' && view.canSave) void save();
            if (e.key === 'Escape' && view.dirty) {
              e.preventDefault();
              model.current!.input(view.saved);
            }
          }}
        />
        <button type="button" class="btn primary" disabled={!view.canSave || saving} onClick={save}>
          {saving ? 'Saving…' : 'Save'}
        </button>
      </div>
      <div id={`${id}-help`} class="args-preview" aria-live="polite">
        {preview && !preview.ok ? (
          <span class="field-error">{preview.error}</span>
        ) : preview && preview.argv.length > 0 ? (
          <>
            <span class="muted">The program receives {preview.argv.length === 1 ? '1 argument' : `${preview.argv.length} arguments`}:</span>
            <ol class="argv">
              {preview.argv.map((a) => (
                <li class="arg mono">{showArg(a)}</li>
              ))}
            </ol>
          </>
        ) : (
          <span class="muted">The program starts without arguments. Quote a value that holds blanks: "C:\My files".</span>
        )}
      </div>
    </div>
  );
}
