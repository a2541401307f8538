import { readFileSync } from 'node:fs';

// The state and answers of a small, varied library: one tool in each state a card can show.
const tiny =
  'data:image/svg+xml;base64,' +
  Buffer.from(
    '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 64 64"><rect width="64" height="64" rx="14" fill="#5e81ac"/><path d="M18 44V20h16a10 10 0 0 1 0 20H26" stroke="#fff" stroke-width="6" fill="none"/></svg>',
  ).toString('base64');

// The blank card that the unit tests use too, dressed as a tool of the catalogue.
const blank = JSON.parse(readFileSync(new URL('../test/card.json', import.meta.url), 'utf8'));
const listed = {
  version: '1.4.2',
  latest: '1.4.2',
  category: 'Engineering',
  description: 'A tool of the in-house catalogue.',
  author: 'Platform team',
  updated: '2024-03-05',
};

export function card(name, p = {}) {
  return { name, ...blank, ...listed, ...p };
}

export function library() {
  return [
    card('Build Monitor', { installed: true, running: true, windows: 2, favorite: true, icon: tiny, description: 'Watches the build farm and tells you when your branch breaks.' }),
    card('Café Reports', { category: 'Finance', description: 'Monthly sales reports — with accents in the name.', updated: '2024-02-11' }),
    card('Data Query', { installed: true, update: true, version: '2.0.1', latest: '2.1.0', category: 'Data', description: 'Query the warehouse with saved connections.', changelog: 'Faster result grid.\nExport to CSV.' }),
    card('Label Printer', { installed: true, installer: true, payload: 'msi', silent: false, category: 'Office', warning: 'Label Printer is installed, but its program is not where the manifest says it is.', install_hint: 'C:\\Program Files\\Labels' }),
    card('Office Viewer', { external: { version: '7.2', location: 'C:\\Program Files\\Viewer' }, installer: true, payload: 'exe', category: 'Office', description: 'Opens documents from the archive.' }),
    card('Ticket Desk', { installed: true, category: 'Support', description: 'Answers tickets from the help desk queue.', can_upload_icon: true, exe_path: 'C:\\PlivekTools\\Ticket Desk\\desk.exe' }),
    card('Zeta Sync', { category: 'Data', description: 'Keeps shared folders in step.', busy: { percent: 35, stage: 'Downloading' } }),
  ];
}

export function dockEntries(apps = library()) {
  return apps
    .filter((a) => a.installed)
    .sort((a, b) => (a.favorite === b.favorite ? a.name.localeCompare(b.name) : a.favorite ? -1 : 1))
    .map(({ name, icon, running, favorite, windows, version }) => ({ name, icon, running, favorite, windows, version }));
}

export function snapshot(p = {}) {
  const apps = p.apps ?? library();
  return {
    theme: 'nord',
    apps,
    dock_apps: dockEntries(apps),
    dock: { auto_hide: false, edge: 'bottom' },
    running: { 'Build Monitor': 2 },
    diag: { main: { custom_frame: true }, dock: {}, preview: { registered: 0, failed: 0 }, drop: null, focus: {} },
    version: '2.1',
    online: true,
    launcher_update: null,
    close_to_tray: true,
    debug: false,
    ...p,
  };
}

export function mainAnswers(snap = snapshot()) {
  const now = 1_710_000_000;
  const repo = {
    server_url: 'http://tools.example.lan:5000',
    default_url: 'http://tools.example.lan:5000',
    overridden: false,
    interval: 300,
    intervals: [60, 300, 900, 1800, 3600],
    online: true,
    now,
    last_checked: now - 180,
    last_error: null,
    next_check_at: now + 120,
  };
  return {
    get_state: snap,
    repo_settings: repo,
    win_is_maximized: false,
    readme: '<h1>Usage</h1><p>Start it and pick a <code>project</code>.</p><pre><code>desk --queue support</code></pre><table><tr><th>Key</th><th>Does</th></tr><tr><td>F5</td><td>Refresh</td></tr></table>',
    launch_args: { ok: true, args: '--queue "first line"', argv: ['--queue', 'first line'] },
    preview_launch_args: { __echoArgs: true },
    set_launch_args: { ok: true, args: '--x', argv: ['--x'] },
    launch: 'ok',
    install: true,
    uninstall: true,
    adopt: true,
    forget: true,
    stop: null,
    check_updates: true,
    toggle_favorite: true,
    icon_target: { ok: true, error: null, app: 'Ticket Desk', server: 'http://tools.example.lan:5000', version: '1.4.2', user: 'admin', exe: 'C:\\PlivekTools\\Ticket Desk\\desk.exe', insecure: true },
    upload_icon: { ok: true, error: null, app: 'Ticket Desk', server: 'http://tools.example.lan:5000', version: '1.4.2', user: 'admin', exe: 'x', insecure: true, bytes: 4312 },
    cache_info: { bytes: 48_234_112, path: 'C:\\PlivekTools\\.cache' },
    clear_cache: true,
    set_theme: null,
    test_server_url: { ok: false, error: 'Cannot connect: check the address, port and network' },
    set_server_url: { ok: false, error: 'The server address cannot contain ? or #' },
    set_check_interval: { ok: true, settings: repo },
    install_launcher_update: true,
    dismiss_launcher_update: null,
    autostart_state: { enabled: true, minimized: false, command: '"C:\\Plivek\\PlivekLauncher.exe"', disabled_by_windows: false, stale: false },
    set_autostart: { enabled: true, minimized: true, command: 'x', disabled_by_windows: false, stale: false },
    open_startup_settings: null,
    install_folder: { path: 'C:\\PlivekTools', apps: 4 },
    pick_install_folder: 'D:\\Tools',
    relocation_plan: {
      old: 'C:\\PlivekTools',
      new: 'D:\\Tools',
      apps: ['Build Monitor', 'Data Query', 'Ticket Desk'],
      items: ['Build Monitor', 'Data Query', 'Ticket Desk', 'local_installed.json', '.cache'],
      bytes: 734_003_200,
      same_volume: false,
      library_exists: false,
      conflicts: [],
      blockers: [],
      warnings: ['The folder is not empty; other files there are left alone.'],
      can_move: true,
      can_switch: true,
      external_apps: ['Label Printer'],
    },
    relocate: { __delay: 400, value: { ok: true, report: { mode: 'move', old: 'C:\\PlivekTools', new: 'D:\\Tools', apps: ['Build Monitor'], leftovers: [] } } },
    open_install_folder: null,
    read_logs: {
      __byArg: {
        null: {
          offset: 420, size: 420, total: 2_400_000, rotated: 1, truncated: true, reset: false, path: 'C:\\Users\\ana\\.plivek_launcher\\logs\\launcher.log',
          entries: [
            { time: '2024-03-05 09:12:01,120', level: 'INFO', msg: 'Catalogue fetched: 7 tools' },
            { time: '2024-03-05 09:12:04,532', level: 'WARNING', msg: 'README of Café Reports is missing on the server' },
            { time: '2024-03-05 09:13:10,001', level: 'ERROR', msg: 'Zeta Sync was not installed: SHA256 verification failed.\nTraceback (most recent call last):\n  worker 2' },
            { time: '2024-03-05 09:14:00,000', level: 'INFO', msg: 'Launched Build Monitor (pid 4120)' },
          ],
        },
      },
      __default: { offset: 420, size: 420, total: 2_400_000, rotated: 1, truncated: false, reset: false, path: 'C:\\Users\\ana\\.plivek_launcher\\logs\\launcher.log', entries: [] },
    },
    clear_logs: true,
    open_log_folder: null,
    report_context: { tool: null, tool_version: null, types: ['Bug Report', 'Feature Suggestion', 'Other'], limits: { title: 120, description: 5000 }, system: { user: 'ana', machine: 'WS-0412', os: 'Windows 11', version: '2.1' }, server: 'http://tools.example.lan:5000' },
    report_issue: { ok: false, error: 'This server does not accept reports (no /api/feedback).' },
    set_close_to_tray: false,
    set_dock_auto_hide: null,
    set_dock_edge: null,
    win_minimize: null,
    win_toggle_maximize: true,
    win_close: null,
    win_begin_move: null,
    win_begin_resize: null,
    switch_to_dock: null,
  };
}

export function dockAnswers(snap = snapshot()) {
  return { get_state: snap, click: 'ok', hover: null, hover_end: null, resize: null, begin_drag: null, open_main: null, context_menu: null };
}

export function previewAnswers(snap = snapshot()) {
  return { get_state: snap, layout: null, enter: null, leave: null, activate: null, close_window: null };
}

export { tiny };
