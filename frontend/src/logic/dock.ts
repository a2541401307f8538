// The dock page's state: its entries, the running map pushed between entry lists, and its edge.
import type { DockEntry, DockPrefs, Edge, RunningMap, Snapshot } from '../types';
import { EDGES } from '../types';

export interface DockState {
  theme: string;
  entries: DockEntry[];
  running: RunningMap;
  edge: Edge;
  autoHide: boolean;
  flash: number;
  dropped: { app: string; count: number; at: number } | null;
}

export function initialDock(): DockState {
  return { theme: 'nord', entries: [], running: {}, edge: 'bottom', autoHide: false, flash: 0, dropped: null };
}

export const vertical = (edge: Edge) => edge === 'left' || edge === 'right';

function edgeOf(v: unknown, fallback: Edge): Edge {
  return (EDGES as unknown[]).includes(v) ? (v as Edge) : fallback;
}

export function dockFromSnapshot(prev: DockState, s: Snapshot): DockState {
  return {
    ...prev,
    theme: s.theme || 'nord',
    entries: Array.isArray(s.dock_apps) ? s.dock_apps : [],
    running: s.running ?? {},
    edge: edgeOf(s.dock?.edge, 'bottom'),
    autoHide: s.dock?.auto_hide === true,
  };
}

export function dockEvent(state: DockState, event: string, data: unknown, now = Date.now()): DockState {
  switch (event) {
    case 'apps':
      return Array.isArray(data) ? { ...state, entries: data as DockEntry[] } : state;
    case 'running':
      return data && typeof data === 'object' ? { ...state, running: data as RunningMap } : state;
    case 'dock': {
      const d = (data ?? {}) as Partial<DockPrefs>;
      return { ...state, edge: edgeOf(d.edge, state.edge), autoHide: d.auto_hide === true };
    }
    case 'theme':
      return typeof data === 'string' ? { ...state, theme: data } : state;
    case 'flash':
      return { ...state, flash: state.flash + 1 };
    case 'dropped': {
      const d = (data ?? {}) as { app?: unknown; count?: unknown };
      if (typeof d.app !== 'string') return state;
      return { ...state, dropped: { app: d.app, count: Number(d.count) || 0, at: now } };
    }
    default:
      return state;
  }
}

/// Whether an icon shows as running, and how many windows it has: the latest running map wins
/// over the entry list, which only changes with the next "apps". The map counts a running tool
/// without windows as 1, so only counts above one are shown.
export function liveStatus(entry: DockEntry, running: RunningMap): { running: boolean; windows: number } {
  if (entry.name in running) return { running: true, windows: Math.max(1, Number(running[entry.name]) || 1) };
  return { running: false, windows: 0 };
}
