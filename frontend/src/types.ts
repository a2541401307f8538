// Records exchanged with the launcher's backend, as it sends them.

export type Edge = 'top' | 'bottom' | 'left' | 'right';
export const EDGES: Edge[] = ['top', 'bottom', 'left', 'right'];
export const THEMES = ['nord', 'cyber', 'dracula', 'ocean'] as const;
export type Theme = (typeof THEMES)[number];

export interface Busy {
  percent: number;
  stage: string;
}

export interface AppCard {
  name: string;
  installed: boolean;
  version: string | null;
  latest: string | null;
  update: boolean;
  available: boolean;
  category: string;
  description: string;
  author: string;
  updated: string;
  changelog: string;
  admin: boolean;
  favorite: boolean;
  running: boolean;
  windows: number;
  busy: Busy | null;
  icon: string | null;
  can_upload_icon: boolean;
  payload: string;
  installer: boolean;
  silent: boolean;
  install_hint: string | null;
  exe_path: string | null;
  adopted: boolean;
  external: { version?: string | null; location?: string | null } | null;
  warning: string | null;
}

export interface DockEntry {
  name: string;
  icon: string | null;
  running: boolean;
  favorite: boolean;
  windows: number;
  version: string | null;
}

export interface DockPrefs {
  auto_hide: boolean;
  edge: Edge;
}

export interface LauncherRecord {
  latest_version?: string;
  url?: string;
  sha256?: string;
  [key: string]: unknown;
}

export type RunningMap = Record<string, number>;

export interface Snapshot {
  theme: string;
  apps: AppCard[];
  dock_apps: DockEntry[];
  dock: DockPrefs;
  running: RunningMap;
  diag: Record<string, unknown>;
  version: string;
  online: boolean;
  launcher_update: LauncherRecord | null;
  close_to_tray: boolean;
  debug: boolean;
}

export interface GuidedInstall {
  name: string;
  file: string;
  elevated: boolean;
}

export interface RelocateProgress {
  done: number;
  total: number;
  name: string;
}

export interface RelocationReport {
  mode: 'move' | 'switch';
  old: string;
  new: string;
  apps: string[];
  leftovers: string[];
}

export interface RelocationPlan {
  old: string;
  new: string;
  apps: string[];
  items: string[];
  bytes: number;
  same_volume: boolean;
  library_exists: boolean;
  conflicts: string[];
  blockers: string[];
  warnings: string[];
  can_move: boolean;
  can_switch: boolean;
  external_apps?: string[];
}

export interface RepoSettings {
  server_url: string;
  default_url: string;
  overridden: boolean;
  interval: number;
  intervals: number[];
  online: boolean;
  now: number;
  last_checked: number | null;
  last_error: string | null;
  next_check_at: number | null;
}

export interface ArgsResult {
  ok: boolean;
  args: string;
  argv: string[];
  error?: string;
}

export interface IconTarget {
  ok: boolean;
  error: string | null;
  app: string;
  server: string;
  version: string | null;
  user: string;
  exe: string | null;
  insecure: boolean;
  bytes?: number;
}

export interface AutostartState {
  enabled: boolean;
  minimized: boolean;
  command: string | null;
  disabled_by_windows: boolean;
  stale: boolean;
}

export interface LogEntry {
  time: string;
  level: string;
  msg: string;
}

export interface LogRead {
  offset: number;
  size: number;
  total: number;
  rotated: number;
  entries: LogEntry[];
  truncated: boolean;
  reset: boolean;
  path: string;
}

export interface ReportContext {
  tool: string | null;
  tool_version: string | null;
  types: string[];
  limits: { title: number; description: number };
  system: { user: string; machine: string; os: string; version: string };
  server: string;
}

export interface ReportResult {
  ok: boolean;
  errors?: Record<string, string>;
  error?: string;
}

export interface ServerProbe {
  ok: boolean;
  error?: string;
  apps?: number;
  ms?: number;
  launcher?: string | null;
}

export interface SetServerResult {
  ok: boolean;
  error?: string;
  online?: boolean;
  apps?: number;
  settings?: RepoSettings;
}

export interface IntervalResult {
  ok: boolean;
  error?: string;
  settings?: RepoSettings;
}

export interface RelocateResult {
  ok: boolean;
  error?: string;
  report?: RelocationReport;
}

export interface IconRect {
  left: number;
  top: number;
  width: number;
  height: number;
}

export interface PreviewWindow {
  hwnd: number;
  title: string;
}

export interface RenderData {
  token: number;
  app: string;
  icon: string | null;
  placement: 'above' | 'below' | 'left' | 'right';
  windows: PreviewWindow[];
}

export interface ThumbBox {
  hwnd: number;
  x: number;
  y: number;
  w: number;
  h: number;
}
