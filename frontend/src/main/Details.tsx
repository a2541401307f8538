import { useEffect, useState } from 'preact/hooks';
import { mainApi } from '../bridge';
import { ACTION_LABELS, cardState, detailActions, stateLabel, type Action } from '../logic/cards';
import { sanitizeReadme } from '../logic/sanitize';
import type { IconTarget } from '../types';
import { useStore } from '../ui/hooks';
import { IconAlert, IconBack, IconBug, IconStar, IconUpload } from '../ui/icons';
import { runAction, toggleFavorite } from './actions';
import { AppIcon } from './AppIcon';
import { ArgsEditor } from './ArgsEditor';
import { Confirm, Dialog } from './Dialog';
import { attempt, store, toast } from './store';

const CONFIRM: Partial<Record<Action, (n: string, installer: boolean) => { title: string; text: string; confirm: string }>> = {
  uninstall: (n, installer) => ({
    title: `Uninstall ${n}?`,
    text: installer
      ? `${n} is removed with the uninstaller that Windows recorded for it.`
      : `The folder of ${n} is deleted, with the files it keeps there.`,
    confirm: 'Uninstall',
  }),
  forget: (n) => ({
    title: `Forget ${n}?`,
    text: `The launcher stops tracking ${n}. Its program and its Windows entries stay as they are.`,
    confirm: 'Forget',
  }),
};

function Readme({ name }: { name: string }) {
  const [html, setHtml] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  useEffect(() => {
    let live = true;
    setHtml(null);
    setError(null);
    mainApi.readme(name).then(
      (h) => live && setHtml(sanitizeReadme(typeof h === 'string' ? h : '')),
      (e: unknown) => live && setError(e instanceof Error ? e.message : String(e)),
    );
    return () => {
      live = false;
    };
  }, [name]);
  if (error) return <p class="muted">The README could not be loaded: {error}</p>;
  if (html === null) return <p class="muted">Loading the README…</p>;
  return (
    <div
      class="readme"
      // Sanitised above; links would navigate the launcher's own window away, so they do nothing.
      dangerouslySetInnerHTML={{ __html: html }}
      onClick={(e) => {
        if ((e.target as HTMLElement).closest('a')) e.preventDefault();
      }}
    />
  );
}

function UploadIcon({ target, onDone }: { target: IconTarget; onDone: () => void }) {
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const upload = async () => {
    setBusy(true);
    setError(null);
    const r = await attempt('Icon upload', () => mainApi.uploadIcon(target.app));
    setBusy(false);
    if (!r) return;
    if (r.ok) {
      toast(`The icon of ${target.app} was uploaded${r.bytes ? ` (${r.bytes} bytes)` : ''}`);
      onDone();
    } else setError(r.error ?? 'The upload failed.');
  };
  return (
    <Dialog
      title={`Upload the icon of ${target.app}?`}
      onClose={onDone}
      actions={
        <>
          <button type="button" class="btn secondary" onClick={onDone}>
            Cancel
          </button>
          <button type="button" class="btn primary" onClick={upload} disabled={busy}>
            {busy ? 'Uploading…' : 'Upload'}
          </button>
        </>
      }
    >
      <p>The icon is read out of the program and published for everyone who uses this server.</p>
      <dl class="facts">
        <dt>Server</dt>
        <dd class="mono">{target.server}</dd>
        <dt>Version</dt>
        <dd>{target.version ?? '—'}</dd>
        <dt>Admin user</dt>
        <dd>{target.user}</dd>
        <dt>Program</dt>
        <dd class="mono">{target.exe ?? '—'}</dd>
      </dl>
      {target.insecure && (
        <p class="warning-text" role="alert">
          <IconAlert size={16} /> The server address is not HTTPS: the admin password would travel unencrypted.
        </p>
      )}
      {error && (
        <p class="field-error" role="alert">
          {error}
        </p>
      )}
    </Dialog>
  );
}

export function Details({ name, onBack, onReport }: { name: string; onBack: () => void; onReport: (tool: string) => void }) {
  const card = useStore(store, (s) => s.byName.get(name));
  const busy = useStore(store, (s) => s.progress[name]);
  const pending = useStore(store, (s) => s.pending[name]);
  const windows = useStore(store, (s) => s.running[name]);
  const [confirm, setConfirm] = useState<Action | null>(null);
  const [iconTarget, setIconTarget] = useState<IconTarget | null>(null);

  if (!card) {
    return (
      <section class="details">
        <button type="button" class="btn ghost back" onClick={onBack}>
          <IconBack size={16} /> Library
        </button>
        <div class="empty-state">
          <h2>{name} is no longer listed</h2>
          <p class="muted">The server no longer publishes it and it is not installed.</p>
        </div>
      </section>
    );
  }
  const state = cardState(card, windows !== undefined);
  const actions = detailActions(state, card);
  const working = !!busy || !!pending;
  const act = (a: Action) => (CONFIRM[a] ? setConfirm(a) : void runAction(name, a));
  const askUpload = async () => {
    const t = await attempt('Icon upload', () => mainApi.iconTarget(name));
    if (!t) return;
    if (t.ok) setIconTarget(t);
    else toast(t.error ?? 'The icon cannot be uploaded.', false);
  };

  return (
    <section class="details" aria-labelledby="details-title">
      <button type="button" class="btn ghost back" onClick={onBack} aria-label="Back to the library">
        <IconBack size={16} /> Library
      </button>
      <header class="details-head">
        <AppIcon name={card.name} icon={card.icon} size={64} />
        <div class="details-heading">
          <h1 id="details-title">{card.name}</h1>
          <div class="details-meta">
            <span class={`chip chip-${state}`}>
              {state === 'running' && <span class="dot" aria-hidden="true" />}
              {stateLabel(state, card)}
              {windows && windows > 1 ? ` · ${windows} windows` : ''}
            </span>
            {card.installed && card.version && <span>Installed v{card.version}</span>}
            {card.latest && <span>Latest v{card.latest}</span>}
            <span>{card.category}</span>
            {card.author && <span>by {card.author}</span>}
            {card.updated && <span>published {card.updated}</span>}
            {card.admin && <span class="chip subtle">Needs administrator rights</span>}
          </div>
          {card.description && <p class="details-desc">{card.description}</p>}
        </div>
        <button
          type="button"
          class={`star big${card.favorite ? ' on' : ''}`}
          aria-pressed={card.favorite}
          aria-label={card.favorite ? 'Remove from favourites' : 'Add to favourites'}
          onClick={() => void toggleFavorite(name)}
        >
          <IconStar size={20} filled={card.favorite} />
        </button>
      </header>

      {card.warning && (
        <p class="notice warning" role="alert">
          <IconAlert size={16} /> {card.warning}
        </p>
      )}
      {card.external && !card.installed && (
        <p class="notice">
          {card.name} {card.external.version ? `v${card.external.version} ` : ''}is installed outside the launcher
          {card.external.location ? ` in ${card.external.location}` : ''}. Adopt it to launch and update it from here; nothing is downloaded.
        </p>
      )}

      <div class="details-actions">
        {working ? (
          <div class="progress-block wide" role="progressbar" aria-label={busy ? busy.stage : pending?.label} aria-valuemin={0} aria-valuemax={100} aria-valuenow={busy?.percent}>
            <div class="progress-text">
              <span class="stage">{busy ? busy.stage : pending?.label}</span>
              <span class="pct">{busy ? `${busy.percent}%` : ''}</span>
            </div>
            <div class={`progress${busy ? '' : ' indeterminate'}`}>
              <div class="progress-fill" style={{ transform: `scaleX(${busy ? busy.percent / 100 : 0.3})` }} />
            </div>
          </div>
        ) : (
          actions.map((a, i) => (
            <button
              type="button"
              class={`btn ${i === 0 ? 'primary' : a === 'uninstall' || a === 'forget' ? 'danger-ghost' : 'secondary'}`}
              onClick={() => act(a)}
            >
              {ACTION_LABELS[a]}
            </button>
          ))
        )}
        <span class="spacer" />
        {card.can_upload_icon && (
          <button type="button" class="btn ghost" onClick={askUpload}>
            <IconUpload size={16} /> Upload icon
          </button>
        )}
        <button type="button" class="btn ghost" onClick={() => onReport(name)}>
          <IconBug size={16} /> Report an issue
        </button>
      </div>

      <div class="details-grid">
        <div class="details-main">
          <h2 class="section-title">README</h2>
          <Readme name={name} />
        </div>
        <aside class="details-side">
          {card.installed && (
            <div class="panel">
              <ArgsEditor name={name} />
            </div>
          )}
          <div class="panel">
            <h2 class="section-title">About</h2>
            <dl class="facts">
              <dt>Package</dt>
              <dd>{card.installer ? `${card.payload.toUpperCase()} installer${card.silent ? ', silent' : ', guided'}` : 'Portable (zip)'}</dd>
              {card.install_hint && (
                <>
                  <dt>{card.installed ? 'Location' : 'Installs to'}</dt>
                  <dd class="mono">{card.install_hint}</dd>
                </>
              )}
              {card.exe_path && (
                <>
                  <dt>Program</dt>
                  <dd class="mono">{card.exe_path}</dd>
                </>
              )}
              {card.adopted && (
                <>
                  <dt>Origin</dt>
                  <dd>Adopted: installed by hand, tracked by the launcher</dd>
                </>
              )}
            </dl>
          </div>
          {card.changelog && (
            <div class="panel">
              <h2 class="section-title">What's new</h2>
              <p class="changelog">{card.changelog}</p>
            </div>
          )}
        </aside>
      </div>

      {confirm && CONFIRM[confirm] && (
        <Confirm
          {...CONFIRM[confirm]!(name, card.installer)}
          danger
          onDone={(ok) => {
            const a = confirm;
            setConfirm(null);
            if (ok) void runAction(name, a);
          }}
        />
      )}
      {iconTarget && <UploadIcon target={iconTarget} onDone={() => setIconTarget(null)} />}
    </section>
  );
}
