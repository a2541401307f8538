import { useEffect, useState } from 'preact/hooks';
import { mainApi } from '../bridge';
import { ago } from '../logic/format';
import { CHECK_FAILED } from '../logic/mainState';
import type { RepoSettings } from '../types';
import { useStore, useTick } from '../ui/hooks';
import { IconAppMark, IconClose, IconCloud, IconCloudOff, IconDock, IconMax, IconMin, IconRefresh, IconRestore } from '../ui/icons';
import { attempt, store, toast } from './store';

const EDGES = ['top', 'bottom', 'left', 'right', 'topleft', 'topright', 'bottomleft', 'bottomright'];

/// The last check as the backend reported it, with the offset between its clock and ours.
export function useRepoStatus(): { repo: RepoSettings | null; skew: number; reload: () => void } {
  const epoch = useStore(store, (s) => s.onlineEpoch);
  const connected = useStore(store, (s) => s.connected);
  const [repo, setRepo] = useState<{ r: RepoSettings; skew: number } | null>(null);
  const [n, setN] = useState(0);
  useEffect(() => {
    // The page's first call is get_state; everything else waits for its answer.
    if (!connected) return;
    let live = true;
    mainApi.repoSettings().then(
      (r) => live && setRepo({ r, skew: Date.now() / 1000 - r.now }),
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, [epoch, n, connected]);
  return { repo: repo?.r ?? null, skew: repo?.skew ?? 0, reload: () => setN((x) => x + 1) };
}

export function TitleBar() {
  const online = useStore(store, (s) => s.online);
  const maximized = useStore(store, (s) => s.maximized);
  const version = useStore(store, (s) => s.version);
  const connected = useStore(store, (s) => s.connected);
  const { repo, skew, reload } = useRepoStatus();
  const [checking, setChecking] = useState(false);
  const now = useTick(30_000);

  useEffect(() => {
    if (!connected) return;
    mainApi.winIsMaximized().then((m) => store.update((s) => ({ ...s, maximized: m === true })), () => undefined);
  }, [connected]);

  const checked = repo?.last_checked != null ? ago(now / 1000 - skew - repo.last_checked) : null;
  const status = online ? (checked ? `Online · checked ${checked}` : 'Online') : 'Offline';
  const detail = !online && repo?.last_error ? repo.last_error : repo?.server_url ?? '';

  const check = async () => {
    if (checking) return;
    setChecking(true);
    try {
      const ok = await mainApi.checkUpdates();
      if (!ok) toast(CHECK_FAILED, false);
    } catch (e) {
      toast('The check is taking long; it goes on in the background.', false);
    } finally {
      setChecking(false);
      reload();
    }
  };

  const onDown = (e: MouseEvent) => {
    if (e.button !== 0 || e.detail > 1) return;
    if ((e.target as HTMLElement).closest('button, a, input, select')) return;
    void mainApi.winBeginMove().catch(() => undefined);
  };

  return (
    <>
      {!maximized &&
        EDGES.map((edge) => (
          <div
            class={`resize-edge resize-${edge}`}
            aria-hidden="true"
            onMouseDown={(e) => {
              if (e.button === 0) {
                e.preventDefault();
                void mainApi.winBeginResize(edge).catch(() => undefined);
              }
            }}
          />
        ))}
      <header
        class="titlebar"
        onMouseDown={onDown}
        onDblClick={(e) => {
          if ((e.target as HTMLElement).closest('button, a, input, select')) return;
          void attempt('Maximise', () => mainApi.winToggleMaximize()).then(
            (m) => m !== undefined && store.update((s) => ({ ...s, maximized: m })),
          );
        }}
      >
        <div class="brand">
          <IconAppMark size={20} class="brand-mark" />
          <span class="brand-name">Plivek Launcher</span>
          {version && <span class="brand-version">v{version}</span>}
        </div>
        <div class="titlebar-status">
          <span class={`net ${online ? 'online' : 'offline'}`} title={detail} role="status" aria-live="polite">
            {online ? <IconCloud size={15} /> : <IconCloudOff size={15} />}
            <span>{status}</span>
          </span>
          <button
            type="button"
            class="ghost small"
            onClick={check}
            disabled={checking}
            aria-label={checking ? 'Checking for updates' : 'Check for updates now'}
            title="Check for updates now"
          >
            <IconRefresh size={15} class={checking ? 'spin' : ''} />
            <span>{checking ? 'Checking…' : 'Check now'}</span>
          </button>
        </div>
        <div class="window-controls">
          <button type="button" class="wc" onClick={() => void attempt('Dock', () => mainApi.switchToDock())} aria-label="Switch to the dock" title="Switch to the dock">
            <IconDock size={16} />
          </button>
          <button type="button" class="wc" onClick={() => void attempt('Minimise', () => mainApi.winMinimize())} aria-label="Minimise" title="Minimise">
            <IconMin size={16} />
          </button>
          <button
            type="button"
            class="wc"
            onClick={() =>
              void attempt('Maximise', () => mainApi.winToggleMaximize()).then(
                (m) => m !== undefined && store.update((s) => ({ ...s, maximized: m })),
              )
            }
            aria-label={maximized ? 'Restore' : 'Maximise'}
            title={maximized ? 'Restore' : 'Maximise'}
          >
            {maximized ? <IconRestore size={16} /> : <IconMax size={16} />}
          </button>
          <button type="button" class="wc close" onClick={() => void attempt('Close', () => mainApi.winClose())} aria-label="Close" title="Close">
            <IconClose size={16} />
          </button>
        </div>
      </header>
    </>
  );
}
