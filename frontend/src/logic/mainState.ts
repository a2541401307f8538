// The main page's state: the snapshot it starts from and every pushed event folded into it.
// Pure functions, so that the page's behaviour under any order of events can be tested.
import type {
  AppCard,
  Busy,
  DockPrefs,
  GuidedInstall,
  LauncherRecord,
  RelocateProgress,
  RelocationReport,
  RunningMap,
  Snapshot,
} from '../types';
import { progressMap } from './cards';

export interface Toast {
  id: number;
  text: string;
  ok: boolean;
}

export interface MainState {
  connected: boolean;
  /// Why the first state could not be had, shown instead of the library.
  bootError: string | null;
  theme: string;
  version: string;
  apps: AppCard[];
  byName: Map<string, AppCard>;
  progress: Record<string, Busy>;
  running: RunningMap;
  online: boolean;
  debug: boolean;
  closeToTray: boolean;
  dock: DockPrefs;
  diag: Record<string, unknown>;
  launcherUpdate: LauncherRecord | null;
  launcherProgress: Busy | null;
  guided: GuidedInstall[];
  relocateProgress: RelocateProgress | null;
  installPath: RelocationReport | null;
  maximized: boolean;
  toasts: Toast[];
  /// Operations the user started whose task has not shown progress yet, by tool name.
  pending: Record<string, Pending>;
  /// Counts every "online" event and the snapshot, so that views can refresh what depends on it.
  onlineEpoch: number;
}

export interface Pending {
  label: string;
  /// The backend accepted the request; the next card list without progress for it ends it.
  accepted: boolean;
}

export const MAX_TOASTS = 4;

function index(apps: AppCard[]): Map<string, AppCard> {
  const m = new Map<string, AppCard>();
  for (const a of apps) m.set(a.name, a);
  return m;
}

export function initialState(): MainState {
  return {
    connected: false,
    bootError: null,
    theme: 'nord',
    version: '',
    apps: [],
    byName: new Map(),
    progress: {},
    running: {},
    online: true,
    debug: false,
    closeToTray: true,
    dock: { auto_hide: false, edge: 'bottom' },
    diag: {},
    launcherUpdate: null,
    launcherProgress: null,
    guided: [],
    relocateProgress: null,
    installPath: null,
    maximized: false,
    toasts: [],
    pending: {},
    onlineEpoch: 0,
  };
}

export function fromSnapshot(prev: MainState, s: Snapshot): MainState {
  const apps = Array.isArray(s.apps) ? s.apps : [];
  return {
    ...prev,
    connected: true,
    bootError: null,
    theme: s.theme || 'nord',
    version: s.version ?? '',
    apps,
    byName: index(apps),
    progress: progressMap(apps),
    running: s.running ?? {},
    online: s.online !== false,
    debug: !!s.debug,
    closeToTray: s.close_to_tray !== false,
    dock: s.dock ?? prev.dock,
    diag: s.diag ?? {},
    launcherUpdate: s.launcher_update ?? null,
    // A snapshot after a reload knows nothing of a download under way; its next event tells.
    launcherProgress: null,
    guided: prev.guided.filter((g) => apps.some((a) => a.name === g.name && a.busy)),
    onlineEpoch: prev.onlineEpoch + 1,
  };
}

let toastIds = 0;

/// The toast of a manual check that did not reach the server.
export const CHECK_FAILED = 'The check did not reach the server.';

export function withToast(state: MainState, text: string, ok: boolean): MainState {
  const toast: Toast = { id: ++toastIds, text, ok };
  return { ...state, toasts: [...state.toasts, toast].slice(-MAX_TOASTS) };
}

export function dropToast(state: MainState, id: number): MainState {
  return { ...state, toasts: state.toasts.filter((t) => t.id !== id) };
}

function isObject(v: unknown): v is Record<string, unknown> {
  return typeof v === 'object' && v !== null && !Array.isArray(v);
}

/// Folds one pushed event into the state. Unknown events and malformed data leave it unchanged:
/// a newer backend may push more than this page knows.
export function applyEvent(state: MainState, event: string, data: unknown): MainState {
  switch (event) {
    case 'apps': {
      if (!Array.isArray(data)) return state;
      const apps = data as AppCard[];
      const byName = index(apps);
      // A guided install ends when its task has ended, which is when its card stops being busy.
      const guided = state.guided.filter((g) => byName.get(g.name)?.busy);
      let pending = state.pending;
      for (const [name, p] of Object.entries(pending)) {
        if (p.accepted && !byName.get(name)?.busy) pending = without(pending, name);
      }
      return { ...state, apps, byName, progress: progressMap(apps), guided, pending };
    }
    case 'progress': {
      if (!isObject(data) || typeof data.name !== 'string') return state;
      const busy: Busy = { percent: clampPercent(data.percent), stage: String(data.stage ?? '') };
      const old = state.progress[data.name];
      const pending = data.name in state.pending ? without(state.pending, data.name) : state.pending;
      if (old && old.percent === busy.percent && old.stage === busy.stage && pending === state.pending) return state;
      return { ...state, progress: { ...state.progress, [data.name]: busy }, pending };
    }
    case 'running':
      return isObject(data) ? { ...state, running: data as RunningMap } : state;
    case 'toast': {
      if (!isObject(data) || typeof data.text !== 'string') return state;
      const ok = data.ok !== false;
      let next = withToast(state, data.text, ok);
      // The launcher's own update has failed: its banner goes back to offering the install.
      if (!ok && data.text.startsWith('Launcher update failed')) next = { ...next, launcherProgress: null };
      return next;
    }
    case 'online': {
      const online = data === true;
      // Back online, a manual check's failure toast would contradict the header beside it.
      const toasts = online ? state.toasts.filter((t) => t.text !== CHECK_FAILED) : state.toasts;
      return { ...state, online, onlineEpoch: state.onlineEpoch + 1, toasts };
    }
    case 'launcher_update':
      return isObject(data) ? { ...state, launcherUpdate: data as LauncherRecord, launcherProgress: null } : state;
    case 'launcher_progress':
      if (!isObject(data)) return state;
      return { ...state, launcherProgress: { percent: clampPercent(data.percent), stage: String(data.stage ?? '') } };
    case 'guided_install': {
      if (!isObject(data) || typeof data.name !== 'string') return state;
      const g: GuidedInstall = { name: data.name, file: String(data.file ?? ''), elevated: data.elevated === true };
      return { ...state, guided: [...state.guided.filter((x) => x.name !== g.name), g] };
    }
    case 'relocate_progress':
      if (!isObject(data)) return state;
      return {
        ...state,
        relocateProgress: { done: Number(data.done) || 0, total: Number(data.total) || 0, name: String(data.name ?? '') },
      };
    case 'install_path':
      return isObject(data) ? { ...state, installPath: data as unknown as RelocationReport, relocateProgress: null } : state;
    case 'maximized':
      return { ...state, maximized: data === true };
    case 'diag':
      return isObject(data) ? { ...state, diag: data } : state;
    case 'theme':
      return typeof data === 'string' ? { ...state, theme: data } : state;
    case 'dock':
      return isObject(data)
        ? { ...state, dock: { auto_hide: data.auto_hide === true, edge: (data.edge as DockPrefs['edge']) ?? 'bottom' } }
        : state;
    default:
      return state;
  }
}

function without<T>(map: Record<string, T>, key: string): Record<string, T> {
  const out = { ...map };
  delete out[key];
  return out;
}

export function startPending(state: MainState, name: string, label: string): MainState {
  return { ...state, pending: { ...state.pending, [name]: { label, accepted: false } } };
}

/// The backend's answer to the request: refused ends the pending state at once (the reason comes
/// as a toast); accepted keeps it until the task shows progress or ends.
export function settlePending(state: MainState, name: string, accepted: boolean): MainState {
  const p = state.pending[name];
  if (!p) return state;
  if (!accepted) return { ...state, pending: without(state.pending, name) };
  return { ...state, pending: { ...state.pending, [name]: { ...p, accepted: true } } };
}

function clampPercent(v: unknown): number {
  const n = Math.round(Number(v));
  if (!Number.isFinite(n)) return 0;
  return Math.min(100, Math.max(0, n));
}

/// Replaces one card after an operation that answers with the new value (a favourite toggle, which
/// brings the main page no "apps" event).
export function patchCard(state: MainState, name: string, patch: Partial<AppCard>): MainState {
  const old = state.byName.get(name);
  if (!old) return state;
  const card = { ...old, ...patch };
  const apps = state.apps.map((a) => (a.name === name ? card : a));
  return { ...state, apps, byName: index(apps) };
}

/// A tiny observable store: the page's views subscribe and re-render when it changes.
export class Store<S> {
  private _listeners = new Set<() => void>();
  constructor(private _state: S) {}
  get(): S {
    return this._state;
  }
  set(next: S): void {
    if (next === this._state) return;
    this._state = next;
    for (const l of this._listeners) l();
  }
  update(fn: (s: S) => S): void {
    this.set(fn(this._state));
  }
  subscribe(fn: () => void): () => void {
    this._listeners.add(fn);
    return () => this._listeners.delete(fn);
  }
}
