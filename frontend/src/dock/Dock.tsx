import { useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';
import { dockApi } from '../bridge';
import { liveStatus, vertical, type DockState } from '../logic/dock';
import type { Store } from '../logic/mainState';
import type { DockEntry } from '../types';
import { useStore } from '../ui/hooks';
import { IconAppMark } from '../ui/icons';
import { AppIcon } from '../main/AppIcon';

const ignore = () => undefined;

// The icon under the pointer during a drag of files; the backend asks for it right after the drop.
let dragOver: string | null = null;
let dropHold: ReturnType<typeof setTimeout> | null = null;

export function dropTarget(): string | null {
  return dragOver;
}

function iconName(el: EventTarget | null): string | null {
  const item = (el as HTMLElement | null)?.closest?.('[data-app]') as HTMLElement | null;
  return item?.dataset.app ?? null;
}

function rectOf(el: HTMLElement) {
  const r = el.getBoundingClientRect();
  return { left: r.left, top: r.top, width: r.width, height: r.height };
}

function DockIcon({ entry, state, onHover, onLeave }: { entry: DockEntry; state: DockState; onHover: (n: string, el: HTMLElement) => void; onLeave: () => void }) {
  const { running, windows } = liveStatus(entry, state.running);
  const dropped = state.dropped && state.dropped.app === entry.name ? state.dropped : null;
  const [bounce, setBounce] = useState(false);
  useEffect(() => {
    if (!dropped) return;
    setBounce(true);
    const id = setTimeout(() => setBounce(false), 1400);
    return () => clearTimeout(id);
  }, [dropped?.at]);
  const label = `${entry.name}${entry.version ? ` v${entry.version}` : ''}${running ? (windows > 1 ? `, running, ${windows} windows` : ', running') : ''}`;
  return (
    <button
      type="button"
      class={`dock-item${running ? ' running' : ''}${bounce ? ' dropped' : ''}${entry.favorite ? ' favorite' : ''}`}
      data-app={entry.name}
      aria-label={label}
      title={entry.name}
      onMouseEnter={(e) => onHover(entry.name, e.currentTarget as HTMLElement)}
      onMouseLeave={onLeave}
      onFocus={(e) => onHover(entry.name, e.currentTarget as HTMLElement)}
      onBlur={onLeave}
      onClick={() => void dockApi.click(entry.name).catch(ignore)}
      onKeyDown={(e) => {
        if (e.key === 'ContextMenu' || (e.key === 'F10' && e.shiftKey)) {
          e.preventDefault();
          const r = rectOf(e.currentTarget as HTMLElement);
          void dockApi.contextMenu(entry.name, Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)).catch(ignore);
        }
      }}
    >
      <AppIcon name={entry.name} icon={entry.icon} size={36} />
      {windows > 1 && (
        <span class="dock-count" aria-hidden="true">
          {windows}
        </span>
      )}
      {bounce && dropped && (
        <span class="dock-drop" aria-hidden="true">
          +{dropped.count}
        </span>
      )}
      <span class="dock-dot" aria-hidden="true" />
    </button>
  );
}

export function Dock({ store }: { store: Store<DockState> }) {
  const state = useStore(store, (s) => s);
  const bar = useRef<HTMLDivElement>(null);
  // The last report, with the orientation: a turn from row to column is reported even when the
  // length stays the same.
  const reported = useRef<string>('');
  const leaveTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const [flashing, setFlashing] = useState(false);
  const isVertical = vertical(state.edge);

  // The natural length goes to the backend whenever the icons or the orientation change; the
  // window follows it, so the bar measures its content, not the window.
  const report = () => {
    const el = bar.current;
    if (!el) return;
    const r = el.getBoundingClientRect();
    const length = Math.ceil(el.classList.contains('vertical') ? r.height : r.width);
    const key = `${el.classList.contains('vertical')}:${length}`;
    if (key !== reported.current) {
      reported.current = key;
      void dockApi.resize(length).catch(ignore);
    }
  };
  useLayoutEffect(report, [state.entries, state.edge]);
  // Fonts arriving late can change the measure; they are local, so this is one more report at most.
  useEffect(() => void document.fonts?.ready.then(report), []);

  useEffect(() => {
    if (!state.flash) return;
    setFlashing(true);
    const id = setTimeout(() => setFlashing(false), 700);
    return () => clearTimeout(id);
  }, [state.flash]);

  const hover = (name: string, el: HTMLElement) => {
    if (leaveTimer.current) {
      clearTimeout(leaveTimer.current);
      leaveTimer.current = null;
    }
    void dockApi.hover(name, rectOf(el)).catch(ignore);
  };
  // Moving from one icon to the next passes through a gap; only a real exit ends the hover, so
  // the popup is not told to hide just before it is told to show the next tool.
  const leave = () => {
    if (leaveTimer.current) clearTimeout(leaveTimer.current);
    leaveTimer.current = setTimeout(() => {
      leaveTimer.current = null;
      void dockApi.hoverEnd().catch(ignore);
    }, 60);
  };

  return (
    <div
      class={`dock edge-${state.edge}${isVertical ? ' vertical' : ' horizontal'}${flashing ? ' flash' : ''}`}
      ref={bar}
      role="toolbar"
      aria-label="Plivek Dock"
      aria-orientation={isVertical ? 'vertical' : 'horizontal'}
      onMouseDown={(e) => {
        if (e.button === 0 && !(e.target as HTMLElement).closest('button')) {
          e.preventDefault();
          void dockApi.beginDrag().catch(ignore);
        }
      }}
      onContextMenu={(e) => {
        e.preventDefault();
        void dockApi.contextMenu(iconName(e.target), Math.round(e.clientX), Math.round(e.clientY)).catch(ignore);
      }}
      onDragOver={(e) => {
        e.preventDefault();
        if (e.dataTransfer) e.dataTransfer.dropEffect = iconName(e.target) ? 'copy' : 'none';
        const name = iconName(e.target);
        if (name !== dragOver) {
          dragOver = name;
          document.querySelectorAll('.dock-item.drag-target').forEach((n) => n.classList.remove('drag-target'));
          if (name) document.querySelector(`[data-app="${CSS.escape(name)}"]`)?.classList.add('drag-target');
        }
      }}
      onDragLeave={(e) => {
        if (!(e.relatedTarget && (e.currentTarget as HTMLElement).contains(e.relatedTarget as Node))) {
          dragOver = null;
          document.querySelectorAll('.dock-item.drag-target').forEach((n) => n.classList.remove('drag-target'));
        }
      }}
      onDrop={(e) => {
        e.preventDefault();
        dragOver = iconName(e.target);
        document.querySelectorAll('.dock-item.drag-target').forEach((n) => n.classList.remove('drag-target'));
        // The backend asks right after the drop; the answer is kept a moment, then forgotten.
        if (dropHold) clearTimeout(dropHold);
        dropHold = setTimeout(() => (dragOver = null), 3000);
      }}
    >
      <button type="button" class="dock-home" aria-label="Open Plivek Launcher" title="Open Plivek Launcher" onClick={() => void dockApi.openMain().catch(ignore)}>
        <IconAppMark size={22} />
      </button>
      {state.entries.length > 0 && <span class="dock-sep" aria-hidden="true" />}
      {state.entries.map((e) => (
        <DockIcon key={e.name} entry={e} state={state} onHover={hover} onLeave={leave} />
      ))}
      {state.entries.length === 0 && <span class="dock-empty">Installed tools appear here</span>}
    </div>
  );
}
