import type { ComponentChildren } from 'preact';
import { useEffect, useState } from 'preact/hooks';
import { mainApi } from '../bridge';
import { ago, formatBytes, inSeconds, intervalLabel } from '../logic/format';
import { EDGES, THEMES, type AutostartState, type RelocationPlan, type RepoSettings } from '../types';
import { useStore, useTick } from '../ui/hooks';
import { IconFolder } from '../ui/icons';
import { applyTheme } from '../ui/theme';
import { RelocateDialog } from './Relocate';
import { attempt, store, toast } from './store';

const THEME_LABELS: Record<string, string> = { nord: 'Nord', cyber: 'Cyber', dracula: 'Dracula', ocean: 'Ocean (light)' };

function Section({ title, children, id }: { title: string; children: ComponentChildren; id: string }) {
  return (
    <section class="settings-section" aria-labelledby={id}>
      <h2 class="section-title" id={id}>
        {title}
      </h2>
      <div class="panel">{children}</div>
    </section>
  );
}

function Switch({ label, checked, onChange, hint, disabled }: { label: string; checked: boolean; onChange: (v: boolean) => void; hint?: string; disabled?: boolean }) {
  return (
    <label class={`switch-row${disabled ? ' disabled' : ''}`}>
      <span class="switch-text">
        <span>{label}</span>
        {hint && <span class="hint">{hint}</span>}
      </span>
      <input type="checkbox" role="switch" class="switch" checked={checked} disabled={disabled} onChange={(e) => onChange((e.target as HTMLInputElement).checked)} />
    </label>
  );
}

function ServerSection() {
  const epoch = useStore(store, (s) => s.onlineEpoch);
  const [repo, setRepo] = useState<RepoSettings | null>(null);
  const [skew, setSkew] = useState(0);
  const [url, setUrl] = useState('');
  const [result, setResult] = useState<{ ok: boolean; text: string } | null>(null);
  const [busy, setBusy] = useState<'test' | 'save' | null>(null);
  const now = useTick(15_000);

  const take = (r: RepoSettings, resetField = false) => {
    setRepo(r);
    setSkew(Date.now() / 1000 - r.now);
    if (resetField) setUrl(r.server_url);
  };
  useEffect(() => {
    void attempt('Server settings', () => mainApi.repoSettings()).then((r) => r && take(r, url === ''));
  }, [epoch]);

  if (!repo) return <p class="muted">Loading…</p>;
  const test = async () => {
    setBusy('test');
    setResult(null);
    const r = await attempt('Server test', () => mainApi.testServerUrl(url));
    setBusy(null);
    if (!r) return;
    if (r.ok)
      setResult({
        ok: true,
        text: `Reached in ${r.ms} ms: ${r.apps} tool${r.apps === 1 ? '' : 's'} published${r.launcher ? `, launcher v${r.launcher}` : ''}.`,
      });
    else setResult({ ok: false, text: r.error ?? 'The server did not answer.' });
  };
  const save = async (address = url) => {
    setBusy('save');
    setResult(null);
    const r = await attempt('Server address', () => mainApi.setServerUrl(address));
    setBusy(null);
    if (!r) return;
    if (!r.ok) {
      setResult({ ok: false, text: r.error ?? 'The address was not saved.' });
      return;
    }
    if (r.settings) take(r.settings, true);
    setResult(
      r.online
        ? { ok: true, text: `Saved. The server lists ${r.apps} tool${r.apps === 1 ? '' : 's'}.` }
        : { ok: false, text: `Saved, but the server did not answer${r.settings?.last_error ? `: ${r.settings.last_error}` : '.'}` },
    );
  };
  const setInterval_ = async (seconds: number) => {
    const r = await attempt('Check interval', () => mainApi.setCheckInterval(seconds));
    if (!r) return;
    if (r.ok && r.settings) take(r.settings);
    else if (!r.ok) toast(r.error ?? 'The interval was not changed.', false);
  };
  const intervalChosen = async (seconds: number) => {
    await setInterval_(seconds);
    // A refused choice: draw the list again so that it shows the interval in force.
    setRepo((r) => (r ? { ...r } : r));
  };

  const t = now / 1000 - skew;
  const changed = url.trim().replace(/\/+$/, '') !== repo.server_url;
  return (
    <>
      <div class="field">
        <label class="field-label" for="server-url">
          Server address
        </label>
        <div class="args-row">
          <input
            id="server-url"
            class="input mono"
            value={url}
            spellcheck={false}
            placeholder="http://host:5000"
            onInput={(e) => {
              setUrl((e.target as HTMLInputElement).value);
              setResult(null);
            }}
            onKeyDown={(e) => e.key === 'Enter' && changed && void save()}
          />
          <button type="button" class="btn secondary" onClick={test} disabled={!!busy || url.trim() === ''}>
            {busy === 'test' ? 'Testing…' : 'Test'}
          </button>
          <button type="button" class="btn primary" onClick={() => save()} disabled={!!busy || !changed}>
            {busy === 'save' ? 'Saving…' : 'Save'}
          </button>
        </div>
        <div class="field-help" aria-live="polite">
          {result ? (
            <span class={result.ok ? 'ok-text' : 'field-error'}>{result.text}</span>
          ) : repo.overridden ? (
            <span class="hint">Set for this run by PLIVEK_SERVER_URL; saving an address here replaces it.</span>
          ) : repo.server_url !== repo.default_url ? (
            <span class="hint">
              Default: <span class="mono">{repo.default_url}</span>{' '}
              <button type="button" class="linklike" onClick={() => save(repo.default_url)}>
                Use the default
              </button>
            </span>
          ) : null}
        </div>
      </div>
      <div class="status-line">
        <span class={`net ${repo.online ? 'online' : 'offline'}`}>{repo.online ? 'Online' : 'Offline'}</span>
        <span>{repo.last_checked != null ? `Last checked ${ago(t - repo.last_checked)}` : 'Not checked yet'}</span>
        {repo.next_check_at != null && <span>next check {inSeconds(repo.next_check_at - t)}</span>}
        {repo.last_error && <span class="field-error">{repo.last_error}</span>}
      </div>
      <div class="field inline">
        <label class="field-label" for="interval">
          Check for updates
        </label>
        <select id="interval" class="input" value={String(repo.interval)} onChange={(e) => void intervalChosen(Number((e.target as HTMLSelectElement).value))}>
          {repo.intervals.map((s) => (
            <option value={String(s)}>{intervalLabel(s)}</option>
          ))}
        </select>
      </div>
    </>
  );
}

function StartupSection() {
  const closeToTray = useStore(store, (s) => s.closeToTray);
  const [auto, setAuto] = useState<AutostartState | null>(null);
  useEffect(() => {
    void attempt('Start at login', () => mainApi.autostartState()).then((a) => a && setAuto(a));
  }, []);
  const setAutostart = async (enabled: boolean, minimized: boolean) => {
    const a = await attempt('Start at login', () => mainApi.setAutostart(enabled, minimized));
    if (a) setAuto(a);
  };
  return (
    <>
      <Switch
        label="Start with Windows"
        hint="The launcher starts when you sign in."
        checked={!!auto?.enabled}
        disabled={!auto}
        onChange={(v) => void setAutostart(v, auto?.minimized ?? false)}
      />
      <Switch
        label="Start minimised"
        hint="Only the tray icon shows at sign-in."
        checked={!!auto?.minimized}
        disabled={!auto?.enabled}
        onChange={(v) => void setAutostart(true, v)}
      />
      {auto?.disabled_by_windows && (
        <p class="notice warning">
          Windows has turned this entry off in its list of startup apps, so it does not run at sign-in.{' '}
          <button type="button" class="linklike" onClick={() => void attempt('Startup apps', () => mainApi.openStartupSettings())}>
            Open startup apps
          </button>
        </p>
      )}
      {auto?.enabled && auto.stale && (
        <p class="notice warning">
          The entry starts another copy of the launcher.{' '}
          <button type="button" class="linklike" onClick={() => void setAutostart(true, auto.minimized)}>
            Point it at this one
          </button>
        </p>
      )}
      <Switch
        label="Close to the tray"
        hint="Closing the window keeps the launcher running in the notification area."
        checked={closeToTray}
        onChange={async (v) => {
          const r = await attempt('Close to the tray', () => mainApi.setCloseToTray(v));
          if (typeof r === 'boolean') store.update((s) => ({ ...s, closeToTray: r }));
        }}
      />
    </>
  );
}

function AppearanceSection() {
  const theme = useStore(store, (s) => s.theme);
  const dock = useStore(store, (s) => s.dock);
  return (
    <>
      <div class="field">
        <span class="field-label" id="theme-label">
          Theme
        </span>
        <div class="theme-picker" role="radiogroup" aria-labelledby="theme-label">
          {THEMES.map((t) => (
            <button
              type="button"
              role="radio"
              aria-checked={theme === t}
              class={`theme-swatch${theme === t ? ' on' : ''}`}
              data-swatch={t}
              onClick={() => {
                applyTheme(t);
                store.update((s) => ({ ...s, theme: t }));
                void attempt('Theme', () => mainApi.setTheme(t));
              }}
            >
              <span class="swatch-colors" aria-hidden="true">
                <i />
                <i />
                <i />
              </span>
              <span>{THEME_LABELS[t]}</span>
            </button>
          ))}
        </div>
      </div>
      <div class="field inline">
        <label class="field-label" for="dock-edge">
          Dock edge
        </label>
        <select
          id="dock-edge"
          class="input"
          value={dock.edge}
          onChange={(e) => void attempt('Dock edge', () => mainApi.setDockEdge((e.target as HTMLSelectElement).value))}
        >
          {EDGES.map((e) => (
            <option value={e}>{e[0].toUpperCase() + e.slice(1)}</option>
          ))}
        </select>
      </div>
      <Switch
        label="Hide the dock automatically"
        hint="It slides away when the pointer leaves it and comes back at the screen edge."
        checked={dock.auto_hide}
        onChange={(v) => void attempt('Dock auto-hide', () => mainApi.setDockAutoHide(v))}
      />
    </>
  );
}

function FolderSection() {
  const report = useStore(store, (s) => s.installPath);
  const [folder, setFolder] = useState<{ path: string; apps: number } | null>(null);
  const [target, setTarget] = useState('');
  const [plan, setPlan] = useState<RelocationPlan | null>(null);
  const [checking, setChecking] = useState(false);
  const load = () => void attempt('Install folder', () => mainApi.installFolder()).then((f) => f && setFolder(f));
  useEffect(load, [report]);

  const check = async (path: string) => {
    if (!path.trim()) return;
    setChecking(true);
    const p = await attempt('Install folder', () => mainApi.relocationPlan(path));
    setChecking(false);
    if (p) setPlan(p);
  };
  const pick = async () => {
    const p = await attempt('Install folder', () => mainApi.pickInstallFolder());
    if (p) {
      setTarget(p);
      await check(p);
    }
  };
  return (
    <>
      <div class="status-line">
        <IconFolder size={16} />
        <span class="mono">{folder?.path ?? '…'}</span>
        <span class="muted">{folder ? `${folder.apps} tool${folder.apps === 1 ? '' : 's'}` : ''}</span>
        <button type="button" class="linklike" onClick={() => void attempt('Open folder', () => mainApi.openInstallFolder())}>
          Open
        </button>
      </div>
      <div class="field">
        <label class="field-label" for="new-folder">
          New install folder
        </label>
        <div class="args-row">
          <input
            id="new-folder"
            class="input mono"
            value={target}
            spellcheck={false}
            placeholder="Choose or type a folder"
            onInput={(e) => setTarget((e.target as HTMLInputElement).value)}
            onKeyDown={(e) => e.key === 'Enter' && void check(target)}
          />
          <button type="button" class="btn secondary" onClick={pick}>
            Browse…
          </button>
          <button type="button" class="btn primary" onClick={() => check(target)} disabled={checking || !target.trim()}>
            {checking ? 'Checking…' : 'Change…'}
          </button>
        </div>
      </div>
      {plan && (
        <RelocateDialog
          plan={plan}
          onDone={(changed) => {
            setPlan(null);
            if (changed) {
              setTarget('');
              load();
            }
          }}
        />
      )}
    </>
  );
}

function StorageSection() {
  const [cache, setCache] = useState<{ bytes: number; path: string } | null>(null);
  const [clearing, setClearing] = useState(false);
  const load = () => void attempt('Cache', () => mainApi.cacheInfo()).then((c) => c && setCache(c));
  useEffect(load, []);
  const clear = async () => {
    setClearing(true);
    const ok = await attempt('Cache', () => mainApi.clearCache());
    setClearing(false);
    if (ok === true) toast('The cache was cleared');
    else if (ok === false) toast('The cache was not cleared: wait until downloads and installs have finished.', false);
    load();
  };
  return (
    <>
      <div class="status-line">
        <span>Cache: {cache ? formatBytes(cache.bytes) : '…'}</span>
        <span class="mono muted">{cache?.path}</span>
        <span class="spacer" />
        <button type="button" class="btn secondary small" onClick={clear} disabled={clearing}>
          {clearing ? 'Clearing…' : 'Clear cache'}
        </button>
      </div>
      <p class="hint">Downloads, READMEs and icons are kept here; they are fetched again when needed.</p>
    </>
  );
}

export function Settings() {
  return (
    <section class="settings" aria-labelledby="settings-title">
      <h1 class="view-title" id="settings-title">
        Settings
      </h1>
      <Section title="Repository server" id="s-server">
        <ServerSection />
      </Section>
      <Section title="Start-up and closing" id="s-startup">
        <StartupSection />
      </Section>
      <Section title="Appearance and dock" id="s-look">
        <AppearanceSection />
      </Section>
      <Section title="Install folder" id="s-folder">
        <FolderSection />
      </Section>
      <Section title="Storage" id="s-storage">
        <StorageSection />
      </Section>
      <Section title="Icon uploads" id="s-admin">
        <p class="hint">
          Publishing a tool's icon uses the administrator account of the server. Its user name and password are kept in
          settings.ini, section [Repository], keys admin_username and admin_password; the launcher stores the password
          protected for your Windows account and never shows it.
        </p>
      </Section>
    </section>
  );
}
