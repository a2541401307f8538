import { useState } from 'preact/hooks';
import { mainApi } from '../bridge';
import { useStore } from '../ui/hooks';
import { IconClose, IconDownload, IconInfo } from '../ui/icons';
import { attempt, store } from './store';

/// The launcher-update offer and the notices of installers open on screen.
export function Banners() {
  const update = useStore(store, (s) => s.launcherUpdate);
  const progress = useStore(store, (s) => s.launcherProgress);
  const guided = useStore(store, (s) => s.guided);
  const [starting, setStarting] = useState(false);

  const install = async () => {
    setStarting(true);
    const ok = await attempt('Launcher update', () => mainApi.installLauncherUpdate());
    setStarting(false);
    if (ok === false) store.update((s) => ({ ...s, launcherUpdate: null }));
    else if (ok) store.update((s) => ({ ...s, launcherProgress: s.launcherProgress ?? { percent: 0, stage: 'Starting' } }));
  };
  const dismiss = async () => {
    await attempt('Launcher update', () => mainApi.dismissLauncherUpdate());
    store.update((s) => ({ ...s, launcherUpdate: null, launcherProgress: null }));
  };

  if (!update && guided.length === 0) return null;
  return (
    <div class="banners">
      {update && (
        <div class="banner accent" role="region" aria-label="Launcher update">
          <IconDownload size={18} />
          <div class="banner-text">
            <strong>Plivek Launcher {update.latest_version ? `v${update.latest_version}` : ''} is available.</strong>
            {progress ? (
              <span class="banner-sub">
                {progress.stage === 'Ready' ? 'Starting the installer; the launcher will close.' : `${progress.stage} · ${progress.percent}%`}
              </span>
            ) : (
              <span class="banner-sub">Installing it closes the launcher and runs the installer.</span>
            )}
            {progress && (
              <div class="progress slim" role="progressbar" aria-label="Launcher update" aria-valuemin={0} aria-valuemax={100} aria-valuenow={progress.percent}>
                <div class="progress-fill" style={{ transform: `scaleX(${progress.percent / 100})` }} />
              </div>
            )}
          </div>
          {!progress && (
            <>
              <button type="button" class="btn primary small" onClick={install} disabled={starting}>
                Install
              </button>
              <button type="button" class="btn ghost small" onClick={dismiss}>
                Not now
              </button>
            </>
          )}
        </div>
      )}
      {guided.map((g) => (
        <div class="banner" role="region" aria-label={`${g.name} installer`} key={g.name}>
          <IconInfo size={18} />
          <div class="banner-text">
            <strong>The {g.name} installer is open.</strong>
            <span class="banner-sub">
              Finish it in its own window{g.elevated ? ' (it runs as administrator)' : ''}; the launcher picks the program up when the installer closes.
            </span>
            <span class="banner-sub mono" title={g.file}>
              {g.file}
            </span>
          </div>
          <button
            type="button"
            class="icon-btn"
            aria-label="Hide this notice"
            onClick={() => store.update((s) => ({ ...s, guided: s.guided.filter((x) => x.name !== g.name) }))}
          >
            <IconClose size={14} />
          </button>
        </div>
      ))}
    </div>
  );
}
