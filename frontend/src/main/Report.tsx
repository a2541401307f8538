import { useEffect, useState } from 'preact/hooks';
import { mainApi } from '../bridge';
import { counter, DEFAULT_LIMITS, REPORT_TYPES, validateReport, type ReportForm } from '../logic/report';
import type { ReportContext } from '../types';
import { useStore } from '../ui/hooks';
import { IconCheck } from '../ui/icons';
import { attempt, store } from './store';

const LAUNCHER = '';

export function Report({ tool: initialTool }: { tool: string | null }) {
  const apps = useStore(store, (s) => s.apps);
  const [tool, setTool] = useState<string>(initialTool ?? LAUNCHER);
  const [ctx, setCtx] = useState<ReportContext | null>(null);
  const [form, setForm] = useState<ReportForm>({ type: REPORT_TYPES[0], title: '', description: '' });
  const [tried, setTried] = useState(false);
  const [serverErrors, setServerErrors] = useState<Record<string, string>>({});
  const [error, setError] = useState<string | null>(null);
  const [sending, setSending] = useState(false);
  const [sent, setSent] = useState(false);

  useEffect(() => {
    void attempt('Report', () => mainApi.reportContext(tool || null)).then((c) => c && setCtx(c));
  }, [tool]);

  const types = ctx?.types?.length ? ctx.types : REPORT_TYPES;
  const limits = ctx?.limits ?? DEFAULT_LIMITS;
  const local = validateReport(form, types, limits);
  const errors = tried ? { ...serverErrors, ...local } : {};
  const set = (p: Partial<ReportForm>) => {
    setForm((f) => ({ ...f, ...p }));
    setServerErrors({});
    setError(null);
    setSent(false);
  };

  const submit = async (e: Event) => {
    e.preventDefault();
    setTried(true);
    if (Object.keys(local).length > 0) {
      const first = ['type', 'title', 'description'].find((k) => k in local);
      document.getElementById(`report-${first}`)?.focus();
      return;
    }
    setSending(true);
    const r = await attempt('Report', () => mainApi.reportIssue(tool || null, form.type, form.title, form.description));
    setSending(false);
    if (!r) return;
    if (r.ok) {
      setSent(true);
      setTried(false);
      setForm((f) => ({ ...f, title: '', description: '' }));
    } else if (r.errors) setServerErrors(r.errors);
    else setError(r.error ?? 'The report was not sent.');
  };

  const titleCount = counter(form.title, limits.title, true);
  const descCount = counter(form.description, limits.description, false);
  const names = apps.map((a) => a.name);
  return (
    <section class="report" aria-labelledby="report-heading">
      <h1 class="view-title" id="report-heading">
        Report an issue
      </h1>
      <p class="muted">Reports go to the administrators of {ctx?.server ? <span class="mono">{ctx.server}</span> : 'the server'}.</p>
      <form class="panel form" onSubmit={submit} noValidate>
        <div class="field inline">
          <label class="field-label" for="report-tool">
            About
          </label>
          <select id="report-tool" class="input" value={tool} onChange={(e) => setTool((e.target as HTMLSelectElement).value)}>
            <option value={LAUNCHER}>Plivek Launcher itself</option>
            {names.map((n) => (
              <option value={n}>{n}</option>
            ))}
          </select>
          {ctx?.tool_version && <span class="muted">v{ctx.tool_version}</span>}
        </div>
        <fieldset class="field">
          <legend class="field-label">Type</legend>
          <div class="segmented" role="radiogroup" id="report-type" tabIndex={-1} aria-invalid={!!errors.type} aria-describedby={errors.type ? 'report-type-error' : undefined}>
            {types.map((t) => (
              <label class={`segment${form.type === t ? ' on' : ''}`}>
                <input type="radio" name="report-type" value={t} checked={form.type === t} onChange={() => set({ type: t })} />
                {t}
              </label>
            ))}
          </div>
          {errors.type && (
            <span class="field-error" id="report-type-error">
              {errors.type}
            </span>
          )}
        </fieldset>
        <div class="field">
          <label class="field-label" for="report-title">
            Title
          </label>
          <input
            id="report-title"
            class={`input${errors.title ? ' invalid' : ''}`}
            value={form.title}
            maxLength={limits.title * 2}
            aria-invalid={!!errors.title}
            aria-describedby="report-title-help"
            onInput={(e) => set({ title: (e.target as HTMLInputElement).value })}
          />
          <div class="field-help" id="report-title-help">
            {errors.title ? <span class="field-error">{errors.title}</span> : <span />}
            <span class={`counter${titleCount.over ? ' over' : ''}`}>
              {titleCount.used} / {limits.title}
            </span>
          </div>
        </div>
        <div class="field">
          <label class="field-label" for="report-description">
            What happened
          </label>
          <textarea
            id="report-description"
            class={`input${errors.description ? ' invalid' : ''}`}
            rows={8}
            value={form.description}
            aria-invalid={!!errors.description}
            aria-describedby="report-description-help"
            placeholder="What did you do, what did you expect, and what happened instead?"
            onInput={(e) => set({ description: (e.target as HTMLTextAreaElement).value })}
          />
          <div class="field-help" id="report-description-help">
            {errors.description ? <span class="field-error">{errors.description}</span> : <span />}
            <span class={`counter${descCount.over ? ' over' : ''}`}>
              {descCount.used} / {limits.description}
            </span>
          </div>
        </div>
        {ctx?.system && (
          <p class="hint">
            Sent with the report: user {ctx.system.user}, computer {ctx.system.machine}, {ctx.system.os}, launcher v{ctx.system.version}.
          </p>
        )}
        {error && (
          <p class="field-error" role="alert">
            {error}
          </p>
        )}
        {sent && (
          <p class="ok-text" role="status">
            <IconCheck size={16} /> Thank you, the report was sent.
          </p>
        )}
        <div class="form-actions">
          <button type="submit" class="btn primary" disabled={sending}>
            {sending ? 'Sending…' : 'Send report'}
          </button>
        </div>
      </form>
    </section>
  );
}
