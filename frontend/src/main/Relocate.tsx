import { useState } from 'preact/hooks';
import { mainApi } from '../bridge';
import { relocationView } from '../logic/relocate';
import type { RelocationPlan } from '../types';
import { useStore } from '../ui/hooks';
import { IconAlert, IconInfo } from '../ui/icons';
import { Dialog } from './Dialog';
import { attempt, store, toast } from './store';

/// The confirmation step of a change of install folder: the plan, then move or switch.
export function RelocateDialog({ plan, onDone }: { plan: RelocationPlan; onDone: (changed: boolean) => void }) {
  const v = relocationView(plan);
  const progress = useStore(store, (s) => s.relocateProgress);
  const [running, setRunning] = useState<'move' | 'switch' | null>(null);
  const [error, setError] = useState<string | null>(null);

  const go = async (mode: 'move' | 'switch') => {
    setRunning(mode);
    setError(null);
    store.update((s) => ({ ...s, relocateProgress: null }));
    const r = await attempt('Install folder', () => mainApi.relocate(plan.new, mode));
    setRunning(null);
    if (!r) return;
    if (r.ok) {
      const left = r.report?.leftovers ?? [];
      toast(
        `The install folder is now ${r.report?.new ?? plan.new}` +
          (left.length ? `; ${left.length} item${left.length === 1 ? '' : 's'} could not be removed from the old folder` : ''),
      );
      onDone(true);
    } else setError(r.error ?? 'The install folder was not changed.');
  };

  const close = () => {
    if (!running) onDone(false);
  };
  return (
    <Dialog
      title="Change the install folder"
      wide
      onClose={close}
      actions={
        <>
          <button type="button" class="btn secondary" onClick={close} disabled={!!running}>
            Cancel
          </button>
          <button type="button" class="btn secondary" onClick={() => go('switch')} disabled={!v.canSwitch || !!running}>
            {running === 'switch' ? 'Switching…' : 'Switch to this folder'}
          </button>
          <button type="button" class="btn primary" onClick={() => go('move')} disabled={!v.canMove || !!running}>
            {running === 'move' ? 'Moving…' : 'Move my tools here'}
          </button>
        </>
      }
    >
      <dl class="facts">
        <dt>From</dt>
        <dd class="mono">{plan.old}</dd>
        <dt>To</dt>
        <dd class="mono">{plan.new}</dd>
      </dl>
      {v.problems.length > 0 && (
        <ul class="plan-list problems" role="alert">
          {v.problems.map((p) => (
            <li>
              <IconAlert size={15} /> {p}
            </li>
          ))}
        </ul>
      )}
      {v.conflicts.length > 0 && (
        <p class="notice warning">
          Already in the new folder, so the tools cannot be moved there: <span class="mono">{v.conflicts.join(', ')}</span>
        </p>
      )}
      {v.warnings.length > 0 && (
        <ul class="plan-list warnings">
          {v.warnings.map((w) => (
            <li>
              <IconInfo size={15} /> {w}
            </li>
          ))}
        </ul>
      )}
      {!v.blocked && (
        <div class="plan-choices">
          <div class={`plan-choice${v.canMove ? '' : ' off'}`}>
            <strong>Move</strong>
            <span>{v.moveText ?? 'Not possible for this folder.'}</span>
          </div>
          <div class={`plan-choice${v.canSwitch ? '' : ' off'}`}>
            <strong>Switch</strong>
            <span>{v.switchText}</span>
          </div>
        </div>
      )}
      {v.staying && <p class="muted">{v.staying}</p>}
      {running && (
        <div class="progress-block wide" role="progressbar" aria-label="Moving the install folder" aria-valuemin={0} aria-valuemax={progress?.total || 1} aria-valuenow={progress?.done ?? 0}>
          <div class="progress-text">
            <span class="stage">{progress ? `Moved ${progress.name}` : running === 'move' ? 'Moving…' : 'Switching…'}</span>
            <span class="pct">{progress ? `${progress.done} of ${progress.total}` : ''}</span>
          </div>
          <div class={`progress${progress ? '' : ' indeterminate'}`}>
            <div class="progress-fill" style={{ transform: `scaleX(${progress && progress.total ? progress.done / progress.total : 0.3})` }} />
          </div>
        </div>
      )}
      {error && (
        <p class="field-error" role="alert">
          {error}
        </p>
      )}
    </Dialog>
  );
}
