// The one way the pages talk to the launcher: typed calls through the function the host injects,
// and the global `plivek` object through which the backend pushes its events.
import type {
  AppCard,
  ArgsResult,
  AutostartState,
  IconRect,
  IconTarget,
  IntervalResult,
  LogRead,
  RelocateResult,
  RelocationPlan,
  RepoSettings,
  ReportContext,
  ReportResult,
  ServerProbe,
  SetServerResult,
  Snapshot,
  ThumbBox,
} from './types';

type HostCall = (name: string, args: unknown[]) => Promise<unknown>;

declare global {
  interface Window {
    plivek_call?: HostCall;
    plivek?: PageHooks;
  }
}

export interface PageHooks {
  on(event: string, data: unknown): void;
  dropTarget?(): string | null;
}

export class BridgeError extends Error {}

function host(): HostCall {
  const call = window.plivek_call;
  if (typeof call !== 'function') throw new BridgeError('The launcher is not connected to this page.');
  return call;
}

export async function call<T>(name: string, ...args: unknown[]): Promise<T> {
  try {
    return (await host()(name, args)) as T;
  } catch (e) {
    if (e instanceof BridgeError) throw e;
    throw new BridgeError(e instanceof Error ? e.message : String(e));
  }
}

/// Installs the page's push receiver; the caller asks for the state only after this, as a push
/// before `get_state` is dropped by the backend and one after it must find a receiver.
export function listen(hooks: PageHooks): void {
  window.plivek = hooks;
}

export const getState = () => call<Snapshot>('get_state');

export const mainApi = {
  launch: (name: string) => call<'ok' | 'failed'>('launch', name),
  launchArgs: (name: string) => call<ArgsResult>('launch_args', name),
  previewLaunchArgs: (text: string) => call<ArgsResult>('preview_launch_args', text),
  setLaunchArgs: (name: string, text: string) => call<ArgsResult>('set_launch_args', name, text),
  install: (name: string) => call<boolean>('install', name),
  uninstall: (name: string) => call<boolean>('uninstall', name),
  adopt: (name: string) => call<boolean>('adopt', name),
  forget: (name: string) => call<boolean>('forget', name),
  stop: (name: string) => call<null>('stop', name),
  checkUpdates: () => call<boolean>('check_updates'),
  iconTarget: (name: string) => call<IconTarget>('icon_target', name),
  uploadIcon: (name: string) => call<IconTarget>('upload_icon', name),
  cacheInfo: () => call<{ bytes: number; path: string }>('cache_info'),
  clearCache: () => call<boolean>('clear_cache'),
  toggleFavorite: (name: string) => call<boolean>('toggle_favorite', name),
  readme: (name: string) => call<string>('readme', name),
  setTheme: (theme: string) => call<null>('set_theme', theme),

  repoSettings: () => call<RepoSettings>('repo_settings'),
  testServerUrl: (url: string) => call<ServerProbe>('test_server_url', url),
  setServerUrl: (url: string) => call<SetServerResult>('set_server_url', url),
  setCheckInterval: (seconds: number) => call<IntervalResult>('set_check_interval', seconds),
  installLauncherUpdate: () => call<boolean>('install_launcher_update'),
  dismissLauncherUpdate: () => call<null>('dismiss_launcher_update'),
  autostartState: () => call<AutostartState>('autostart_state'),
  setAutostart: (enabled: boolean, minimized: boolean) =>
    call<AutostartState>('set_autostart', enabled, minimized),
  openStartupSettings: () => call<null>('open_startup_settings'),
  installFolder: () => call<{ path: string; apps: number }>('install_folder'),
  pickInstallFolder: () => call<string | null>('pick_install_folder'),
  relocationPlan: (folder: string) => call<RelocationPlan>('relocation_plan', folder),
  relocate: (folder: string, mode: 'move' | 'switch') => call<RelocateResult>('relocate', folder, mode),
  openInstallFolder: () => call<null>('open_install_folder'),
  readLogs: (offset: number | null) => call<LogRead>('read_logs', offset),
  clearLogs: () => call<boolean>('clear_logs'),
  openLogFolder: () => call<null>('open_log_folder'),
  reportContext: (tool: string | null) => call<ReportContext>('report_context', tool),
  reportIssue: (tool: string | null, type: string, title: string, description: string) =>
    call<ReportResult>('report_issue', tool, type, title, description),
  setCloseToTray: (enabled: boolean) => call<boolean>('set_close_to_tray', enabled),
  setDockAutoHide: (enabled: boolean) => call<null>('set_dock_auto_hide', enabled),
  setDockEdge: (edge: string) => call<null>('set_dock_edge', edge),
  winMinimize: () => call<null>('win_minimize'),
  winToggleMaximize: () => call<boolean>('win_toggle_maximize'),
  winIsMaximized: () => call<boolean>('win_is_maximized'),
  winClose: () => call<null>('win_close'),
  winBeginMove: () => call<null>('win_begin_move'),
  winBeginResize: (edge: string) => call<null>('win_begin_resize', edge),
  switchToDock: () => call<null>('switch_to_dock'),
};

export const dockApi = {
  click: (name: string) => call<'ok' | 'failed'>('click', name),
  hover: (name: string, rect: IconRect) => call<null>('hover', name, rect),
  hoverEnd: () => call<null>('hover_end'),
  resize: (length: number) => call<null>('resize', length),
  beginDrag: () => call<null>('begin_drag'),
  openMain: () => call<null>('open_main'),
  contextMenu: (name: string | null, x: number, y: number) => call<null>('context_menu', name, x, y),
};

export const previewApi = {
  layout: (token: number, boxes: ThumbBox[]) => call<null>('layout', token, boxes),
  enter: () => call<null>('enter'),
  leave: () => call<null>('leave'),
  activate: (hwnd: number) => call<null>('activate', hwnd),
  closeWindow: (hwnd: number) => call<null>('close_window', hwnd),
};

export type { AppCard };
